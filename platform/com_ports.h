#pragma once
// COM numbers: the window and the tools name serial ports by number. Windows numbers its ports
// itself; on Linux a number names a device by a fixed rule, and aliases in the per-user port
// directory take precedence (platform/posix/port_paths.h).
#include <cstdint>
#include <string>
#include <vector>

struct ComPortInfo {
    unsigned number;
    std::string device;
    std::string description; // driver, USB product and VID:PID, or the friendly name; may be empty
};

// The ports that exist now, ascending by number, with their devices.
std::vector<ComPortInfo> ListComPorts();

// The port list of the main window: the numbers of ListComPorts().
void EnumerateComPorts(std::vector<unsigned>& ports);

// A directory of COM aliases asked for by name (an option or the environment).
enum class PortDirectoryUse : uint8_t {
    Used,        // its aliases count from now on
    Unsafe,      // missing, or not a directory of the user's own, private to them: its aliases
                 // are ignored, and *problem says why
    Unsupported, // the system names its ports itself: there are no aliases
};
PortDirectoryUse UsePortDirectory(const std::string& dir, std::string* problem);

// Why the user may not read and write the device, asked without opening it; empty when they
// may, or when the system cannot tell without opening it (Windows).
std::string ComPortAccessProblem(const std::string& device);

// For a device path typed where a COM number belongs: "<device> is COM<n>", or how it gets a
// number when none names it, with the alias directory dir (empty: the default). Empty where
// ports have no device paths of their own to type (Windows).
std::string ComNumberHint(const std::string& device, const std::string& dir);
