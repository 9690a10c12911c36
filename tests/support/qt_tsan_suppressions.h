#pragma once
// For the one translation unit of a Qt test program that holds its main.
#if defined(__SANITIZE_THREAD__)
// Qt's libraries and glib under them are not built with the thread checker, so it sees
// only their calls into malloc, memmove and the like, never the futex-based locks that order
// them: the pooled threads of Qt's raster painter would show up as races inside Qt. Those
// calls are left out; every access by our own, instrumented code is still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
