#pragma once
// The application object: creates the main window, runs it modally and ends when it closes.
#include "app/options.h"

#include <QString>

class CBriskoApp {
public:
    // Starts Qt, which takes its own options out of argv, then reads the rest as brisko's.
    CBriskoApp(int& argc, char** argv);
    ~CBriskoApp();
    // Runs the main window; returns false, as the application ends with the window.
    bool InitInstance();
    // The options after Qt's; a usage error is in error.
    const BriskoOptions& Options() const;
    // The application's name: the executable's file name without extension. Message boxes
    // without a caption of their own show it.
    static QString AppName();

private:
    struct Impl;
    Impl* m_impl;
};

// The program: --help and --version print (before Qt starts, so they work without a display)
// and exit 0; a usage error prints to stderr and exits 1; otherwise the window runs, and 0.
int BriskoMain(int argc, char** argv);
