/*
 * Runs the program from its command line to its exit code. The arguments are parsed twice: once
 * before Qt exists, to answer help and version requests, and again after QApplication has removed
 * its own options, which is the result that counts for errors and the start port. Settings names,
 * numeric locale and icon are in place before the dialog is built.
 */
#include "app/brisko_app.h"

#include "app/brisko_dlg.h"
#include "brisko_version.h"
#include "resources/resources.h"

#include <QApplication>
#include <QFileInfo>

#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ArgumentsOf(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}

} // namespace

struct CBriskoApp::Impl {
    // QApplication keeps a reference to argc, so the caller's variable must outlive this object.
    Impl(int& argc, char** argv)
        : app(argc, argv)
        , options(ParseBriskoOptions(ArgumentsOf(argc, argv)))
    {
    }
    // Must stay declared before options, as members initialise in this order: with "brisko -style
    // fusion", argc drops from 3 to 1 here and options then sees no arguments.
    QApplication app;
    BriskoOptions options;
};

CBriskoApp::CBriskoApp(int& argc, char** argv)
    : m_impl(new Impl(argc, argv))
{
    // Qt sets the locale from the environment when it starts; numbers must not follow it.
    std::setlocale(LC_NUMERIC, "C");
    // Where QSettings keeps the window's two settings, and the name a desktop entry goes by.
    QCoreApplication::setOrganizationName(QStringLiteral("Brisko"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brisko.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Brisko"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRISKO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.brisko.Brisko"));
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
    // Has to precede DoModal, whose start-up fills the port box; without a port the dialog falls
    // back on the last one that connected.
    if (m_impl->options.port)
        dlg->SetStartPort(*m_impl->options.port);
    dlg->DoModal();
    dlg.reset();
    return false;
}

const BriskoOptions& CBriskoApp::Options() const
{
    return m_impl->options;
}

int BriskoMain(int argc, char** argv)
{
    // Qt's own options are not known yet: only --help and --version are acted on here.
    const BriskoOptions early = ParseBriskoOptions(ArgumentsOf(argc, argv));
    if (early.action == BriskoOptions::Action::Help) {
        std::fputs(kBriskoHelp, stdout);
        return 0;
    }
    if (early.action == BriskoOptions::Action::Version) {
        std::printf("brisko %s\n", BRISKO_VERSION);
        return 0;
    }
    CBriskoApp app(argc, argv);
    if (!app.Options().error.empty()) {
        std::fprintf(stderr, "brisko: %s\nTry 'brisko --help'.\n", app.Options().error.c_str());
        return 1;
    }
    app.InitInstance();
    return 0;
}

QString CBriskoApp::AppName()
{
    // Without an application instance the path stays empty and the fixed name is used.
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    const QString name = QFileInfo(path).completeBaseName();
    return name.isEmpty() ? QStringLiteral("brisko") : name;
}
