#pragma once
// The screen a test program's offscreen platform offers. The platform's own screen (800x800)
// is smaller than the main window, which then scrolls; tests of the ordinary layout need a
// desktop-sized one, and the small-screen tests a small one. Before the QApplication starts,
// this points QT_QPA_PLATFORM at a description of that screen; Done() afterwards puts the
// variable back, so that programs the tests start see the plain platform. A platform given
// with options of its own, or another platform, is left alone.
#include "tests/support/temp_dir.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <string>

namespace testsupport {

class OffscreenScreen {
public:
    OffscreenScreen(int width, int height)
    {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if ((!platform.isEmpty() && platform != "offscreen") || !m_dir.ok())
            return;
        const std::string path = m_dir.Path() + "/screen.json";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f)
            return;
        std::fprintf(f,
                     "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %d, \"height\": %d,"
                     " \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n",
                     width, height);
        std::fclose(f);
        m_saved = platform;
        m_set = true;
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + path.c_str());
    }
    ~OffscreenScreen() { Done(); }
    OffscreenScreen(const OffscreenScreen&) = delete;
    OffscreenScreen& operator=(const OffscreenScreen&) = delete;

    // Once the QApplication has read the description.
    void Done()
    {
        if (!m_set)
            return;
        m_set = false;
        if (m_saved.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", m_saved);
    }

private:
    TempDir m_dir{"screen"};
    QByteArray m_saved;
    bool m_set = false;
};

} // namespace testsupport
