// Qt's libraries are not built with the thread checker, so it sees only their calls into
// malloc, memmove and the like, never the futex-based locks that order them: the worker
// threads Qt's raster painter and image code use would show up as races inside Qt. Those
// calls are left out; every access by our own, instrumented code is still checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
#endif
