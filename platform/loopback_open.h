#pragma once
// How ComPortOpen finds a line in memory (platform/loopback_port.h); for platform/ alone.
class SerialDevice;

enum class LoopbackOpenResult { Opened, NoLine, Busy };
LoopbackOpenResult LoopbackOpen(unsigned number, SerialDevice** device);
