#pragma once
// A serial port opened for the board link: raw 8N1 at 115200 baud, no flow control, held
// exclusively, with a wake-up so another thread can end every wait on it at once. What the
// port is inside (a device of the system, or a line in memory: platform/loopback_port.h) is the
// platform layer's own.
#include <cstddef>
#include <cstdint>
#include <string>

enum class SerialFailure : uint8_t {
    None,
    NoDevice,         // nothing at that path or number
    PermissionDenied, // the system refuses the user (on Linux typically: not in the dialout group)
    Busy,             // another program holds the port
    NotSerial,        // not a character device, or no serial port behind it
    Other,
};

class SerialDevice;

// An open port, or none. Copies name the same port; one SerialPortClose ends it for all.
struct SerialPort {
    SerialDevice* device = nullptr;
};

// Opens and configures the device at a path of the system (/dev/ttyUSB0, \\.\COM3); on failure
// nothing stays open and `why`/`detail` say why.
bool SerialPortOpen(SerialPort* port, const std::string& path, SerialFailure* why, std::string* detail);
// Opens the port a COM number stands for: a line in memory made under that number, else the
// system's port of that number (on Linux its alias or the fixed rule). `detail` names the port.
bool ComPortOpen(SerialPort* port, unsigned number, SerialFailure* why, std::string* detail);
void SerialPortClose(SerialPort* port);

// A short English reason for the window's detail text and the CLI.
const char* SerialFailureText(SerialFailure why);

// Ends the current and every later wait on the port (used when the link closes).
void SerialPortWake(SerialPort* port);

enum class SerialWait : uint8_t {
    Ready,   // data to read
    Timeout, // nothing within the limit
    Woken,   // SerialPortWake was called
    HangUp,  // the device is gone or hung up: reads will fail at once
};

// Waits at most timeoutMs (negative: no limit) for input.
SerialWait SerialPortWaitReadable(SerialPort* port, int timeoutMs);

// Bytes read (> 0), 0 when nothing is there now, -1 when the device failed or hung up.
long SerialPortRead(SerialPort* port, uint8_t* buffer, size_t size);

// Writes the whole buffer, continuing after partial writes and a full output queue.
// False on a device error, a wake-up, or when the device has taken nothing for stallMs
// (-1: no limit); `syscalls` counts the write calls made.
bool SerialPortWriteAll(SerialPort* port, const uint8_t* data, size_t size, uint64_t* syscalls, int stallMs = -1);

// Waits up to ms unless woken; true when woken. The back-off of a failed device.
bool SerialPortPause(SerialPort* port, int ms);
