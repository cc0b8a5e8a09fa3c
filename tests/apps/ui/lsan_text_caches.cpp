// In a build with the leak checker: fontconfig keeps its font lists and
// patterns for the life of the process (Pango's font map holds them), and
// frees nothing at exit. They are the library's own.
namespace marlune {

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

}  // namespace marlune
