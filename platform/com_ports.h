#pragma once
// COM numbers on Linux: a port number names a device by a fixed rule, so the same number means
// the same device in every run. Aliases in the per-user port directory take precedence.
#include <optional>
#include <string>
#include <vector>

struct PortPaths {
    std::string devRoot = "/dev";
    std::string sysRoot = "/sys";
    std::string portDir; // empty: DefaultPortDirectory()
};

// The paths the serial driver and the port listing use; tests point them at a fake tree.
PortPaths& ActivePortPaths();

// $XDG_RUNTIME_DIR/brisko/ports, or /tmp/brisko-<uid>/ports without that variable.
std::string DefaultPortDirectory();

// The directory of aliases in use: the configured one or the default.
std::string EffectivePortDirectory(const PortPaths& paths);

// Aliases count only from a real directory (not a link) owned by the user, with no access for
// group or others.
bool PortDirectoryIsSafe(const std::string& dir);

// Creates the directory (and its parents) with mode 0700 when missing; true when it is safe.
bool EnsurePortDirectory(const std::string& dir);

// The device path a port number stands for, or nothing when the number maps to no device.
std::optional<std::string> ComPortDevicePath(unsigned number, const PortPaths& paths);

struct ComPortInfo {
    unsigned number;
    std::string device;
    std::string description; // driver, USB product and VID:PID where known; may be empty
};

// The port numbers that exist, ascending, with their devices.
std::vector<ComPortInfo> ListComPorts(const PortPaths& paths);

// The port list of the main window: the numbers of ListComPorts(ActivePortPaths()).
void EnumerateComPorts(std::vector<unsigned>& ports);
