#pragma once
// The descriptor of an open POSIX serial device, for tests that look at its terminal settings;
// -1 for no port or a port of another kind.
#include "platform/serial_port.h"

int SerialPortDescriptor(const SerialPort& port);
