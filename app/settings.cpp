/*
 * Reads and writes two values through a short-lived QSettings made for each call, so no state is
 * held here.
 */
#include "app/settings.h"

#include <QSettings>
#include <QString>

namespace settings {

namespace {

const QString kLastPort = QStringLiteral("connection/lastPort");
const QString kReconnect = QStringLiteral("connection/reconnectAutomatically");

} // namespace

std::optional<unsigned> LastPort()
{
    bool ok = false;
    // A missing key leaves ok false, as text that is no number does. A stored 0 or 300 also reads
    // as no port.
    const int n = QSettings().value(kLastPort).toInt(&ok);
    // A file edited by hand holds anything.
    if (!ok || n < 1 || n > 255)
        return std::nullopt;
    return unsigned(n);
}

void SetLastPort(unsigned number)
{
    QSettings().setValue(kLastPort, number);
}

bool ReconnectAutomatically()
{
    return QSettings().value(kReconnect, false).toBool();
}

void SetReconnectAutomatically(bool on)
{
    QSettings().setValue(kReconnect, on);
}

} // namespace settings
