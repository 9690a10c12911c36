// Runs a GoogleTest program inside one QApplication on the offscreen platform, with one screen
// of BRISKO_TEST_SCREEN (width, height) logical pixels, a desktop's unless the program says.
#include "tests/support/offscreen_screen.h"
#include "tests/support/private_settings.h"
#include "tests/support/qt_tsan_suppressions.h"

#include <QApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <clocale>

#ifndef BRISKO_TEST_SCREEN
#define BRISKO_TEST_SCREEN 1920, 1200
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::OffscreenScreen screen(BRISKO_TEST_SCREEN);
    const testsupport::PrivateSettings settings;
    QApplication app(argc, argv);
    screen.Done();
    // As the program does once Qt is up: numbers read and print the same in every locale.
    std::setlocale(LC_NUMERIC, "C");
    // Qt's painter hands work to pooled threads that otherwise idle on for 30 s; letting them
    // end at once lets a test's count of threads and descriptors settle.
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
