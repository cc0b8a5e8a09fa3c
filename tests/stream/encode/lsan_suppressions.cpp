// libx265 3.5 keeps a few frame-filter buffers after its encoder is closed;
// that is the library's own, not ours.
namespace marlune {

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}

}  // namespace marlune
