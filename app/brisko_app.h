#pragma once
// The application object: creates the main window, runs it modally and ends when it closes.
#include <QString>

class CBriskoApp {
public:
    CBriskoApp(int& argc, char** argv);
    ~CBriskoApp();
    // Runs the main window; returns false, as the application ends with the window.
    bool InitInstance();
    // The application's name: the executable's file name without extension. Message boxes
    // without a caption of their own show it.
    static QString AppName();

private:
    struct Impl;
    Impl* m_impl;
};
