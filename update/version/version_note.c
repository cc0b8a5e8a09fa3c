/* The program's version note, four 32-bit numbers read by FileVersionText
 * and shown by readelf -n. Linked into the executable as an object so that
 * nothing drops it. */
#define MARLUNE_NOTE_STR2(x) #x
#define MARLUNE_NOTE_STR(x) MARLUNE_NOTE_STR2(x)

__asm__(".pushsection .note.marlune.version,\"a\",@note\n"
        ".balign 4\n"
        ".long 8\n"  /* name size: "Marlune" and its NUL */
        ".long 16\n" /* four numbers */
        ".long 1\n"  /* the version note */
        ".asciz \"Marlune\"\n"
        ".balign 4\n"
        ".long " MARLUNE_NOTE_STR(MARLUNE_VERSION_MAJOR) "\n"
        ".long " MARLUNE_NOTE_STR(MARLUNE_VERSION_MINOR) "\n"
        ".long " MARLUNE_NOTE_STR(MARLUNE_VERSION_PATCH) "\n"
        ".long " MARLUNE_NOTE_STR(MARLUNE_VERSION_TWEAK) "\n"
        ".popsection\n");
