#pragma once
// The two settings the window keeps between runs, with QSettings under the organisation and
// application names the application object sets: the port that last connected and whether to
// reconnect automatically.
#include <optional>

namespace settings {

// The COM number whose board last answered a connection; none before the first.
std::optional<unsigned> LastPort();
void SetLastPort(unsigned number);

// "Reconnect automatically", off until the operator turns it on.
bool ReconnectAutomatically();
void SetReconnectAutomatically(bool on);

} // namespace settings
