/*
 * Opens ports by COM number and passes later calls on to the SerialDevice behind the port.
 * ComPortOpen asks for a loopback line first and turns to the system's port only when there is
 * none. A port with no device may still be passed in: waiting reports a hang-up, reading and
 * writing fail.
 */
#include "platform/serial_port.h"

#include "platform/loopback_open.h"
#include "platform/native.h"
#include "platform/serial_device.h"

const char* SerialFailureText(SerialFailure why)
{
    switch (why) {
    case SerialFailure::None:
        return "";
    case SerialFailure::NoDevice:
        return "no such device";
    case SerialFailure::PermissionDenied:
        return kNativePermissionDenied;
    case SerialFailure::Busy:
        return "busy (another program holds the port)";
    case SerialFailure::NotSerial:
        return "not a serial device";
    case SerialFailure::Other:
        return "cannot be opened";
    }
    return "cannot be opened";
}

bool ComPortOpen(SerialPort* port, unsigned number, SerialFailure* why, std::string* detail)
{
    port->device = nullptr;
    SerialDevice* device = nullptr;
    SerialFailure failure = SerialFailure::None;
    std::string text;
    switch (LoopbackOpen(number, &device)) {
    case LoopbackOpenResult::Opened: break;
    case LoopbackOpenResult::Busy:
        // A busy line ends the search: the system's port of the same number is not tried.
        failure = SerialFailure::Busy;
        text = "COM" + std::to_string(number) + ": " + SerialFailureText(failure);
        break;
    case LoopbackOpenResult::NoLine: device = NativeComPortOpen(number, &failure, &text); break;
    }
    // The device alone decides success, so a reason or text left behind by an open that worked is
    // dropped.
    if (why)
        *why = device ? SerialFailure::None : failure;
    if (detail)
        *detail = device ? std::string() : text;
    port->device = device;
    return device != nullptr;
}

void SerialPortClose(SerialPort* port)
{
    delete port->device;
    // Only this copy is cleared; other copies still point to the deleted device and must not be
    // used.
    port->device = nullptr;
}

void SerialPortWake(SerialPort* port)
{
    if (port->device)
        port->device->Wake();
}

SerialWait SerialPortWaitReadable(SerialPort* port, int timeoutMs)
{
    return port->device ? port->device->WaitReadable(timeoutMs) : SerialWait::HangUp;
}

long SerialPortRead(SerialPort* port, uint8_t* buffer, size_t size)
{
    return port->device ? port->device->Read(buffer, size) : -1;
}

bool SerialPortWriteAll(SerialPort* port, const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs)
{
    return port->device && port->device->WriteAll(data, size, syscalls, stallMs);
}

bool SerialPortPause(SerialPort* port, int ms)
{
    // Without a device this returns false at once, with no wait.
    return port->device && port->device->Pause(ms);
}
