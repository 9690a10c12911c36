#pragma once
// The machine the program runs on.
#include <string>

// This machine's host name (on Windows its DNS host name); empty when the system gives none.
std::string HostName();
