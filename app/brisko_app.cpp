#include "app/brisko_app.h"

#include "app/brisko_dlg.h"
#include "resources/resources.h"

#include <QApplication>
#include <QFileInfo>

#include <clocale>
#include <memory>

struct CBriskoApp::Impl {
    Impl(int& argc, char** argv)
        : app(argc, argv)
    {
    }
    QApplication app;
};

CBriskoApp::CBriskoApp(int& argc, char** argv)
    : m_impl(new Impl(argc, argv))
{
    // Qt sets the locale from the environment when it starts; numbers must not follow it.
    std::setlocale(LC_NUMERIC, "C");
    resources::Init();
    QApplication::setWindowIcon(resources::AppIcon());
}

CBriskoApp::~CBriskoApp()
{
    delete m_impl;
}

bool CBriskoApp::InitInstance()
{
    auto dlg = std::make_unique<CBriskoDlg>();
    dlg->DoModal();
    dlg.reset();
    return false;
}

QString CBriskoApp::AppName()
{
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    const QString name = QFileInfo(path).completeBaseName();
    return name.isEmpty() ? QStringLiteral("brisko") : name;
}
