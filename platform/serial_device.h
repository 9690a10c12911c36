#pragma once
// Inside an open SerialPort, for the implementations of platform/ alone: each kind of port
// (a POSIX device, a Windows COM port, a line in memory) is a SerialDevice, and the functions of
// platform/serial_port.h hand their calls on to it.
#include "platform/serial_port.h"

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual void Wake() = 0;
    virtual SerialWait WaitReadable(int timeoutMs) = 0;
    virtual long Read(uint8_t* buffer, size_t size) = 0;
    virtual bool WriteAll(const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs) = 0;
    virtual bool Pause(int ms) = 0;
};
