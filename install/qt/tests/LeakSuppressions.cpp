// Under the leak checker: fontconfig keeps a few caches for the life of the
// process, which are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
