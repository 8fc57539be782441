// LeakSanitizer asks for this at start-up: allocations that fontconfig keeps for the whole process
// and never frees, which every test here that makes a QApplication loads. Only the library's
// frames are named, so a leak of our own still fails.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
