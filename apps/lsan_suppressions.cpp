// In a build with the leak checker: libx265 3.5 keeps a few frame-filter
// buffers after its encoder is closed (the hardware-HEVC probe opens one);
// they are the library's own. Without the checker nothing calls this.
namespace marlune {

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libfontconfig.so\n";
}

}  // namespace marlune
