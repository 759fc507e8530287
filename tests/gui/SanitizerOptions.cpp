// Sanitizer settings of the window tests that run in the sanitizer build. Qt's offscreen
// platform plugin leaves its screen and cursor allocated at exit; those leaks are Qt's and
// are suppressed by the plugin's name. Qt is built without frame pointers, so the plugin
// shows up in an allocation's stack only with the slow unwinder.

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }
