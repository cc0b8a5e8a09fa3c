// In a build with the leak checker: libx265 3.5 keeps a few frame-filter
// buffers after its encoder is closed (the hardware-HEVC probe opens one);
// they are the library's own. fontconfig keeps its font lists for the life
// of the process (Pango's font map holds them) and frees nothing at exit.
// Without the checker nothing calls this.
namespace marlune {

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libfontconfig.so\n";
}

}  // namespace marlune
