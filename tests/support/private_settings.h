#pragma once
// QSettings of a test program in a private directory, removed at the end: nothing the window
// remembers reaches the user's own configuration.
#include "tests/support/temp_dir.h"

#include <QSettings>
#include <QString>

namespace testsupport {

class PrivateSettings {
public:
    PrivateSettings()
    {
        const QString dir = QString::fromStdString(m_dir.Path());
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, dir);
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

    const std::string& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir{"settings"};
};

} // namespace testsupport
