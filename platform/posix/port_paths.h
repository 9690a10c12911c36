#pragma once
// COM numbers on Linux: a port number names a device by a fixed rule, so the same number means
// the same device in every run. Aliases in the per-user port directory take precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com_ports.h"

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

// An alias the virtual board makes has an owner record beside it, COM<n>.owner: it names the
// alias's target and carries a lock the board holds for its life. The kernel drops the lock the
// moment the board ends, however it ends, so an alias whose record is unlocked was left by a
// board that has ended: its pseudo-terminal number may already belong to another board. An
// alias without a record (made by hand) is taken as it is.
enum class ComAliasState : uint8_t {
    None,     // no alias COM<n>
    HandMade, // an alias without an owner record, or with a record about another target
    Owned,    // an alias whose owner still runs
    Stale,    // an alias whose owner has ended
};
ComAliasState ComAliasStateOf(const std::string& dir, unsigned number);

enum class ComPortLookup : uint8_t {
    Device,     // *device is the path to open
    NoDevice,   // the number maps to no device
    StaleAlias, // the alias was left by a board that has ended; nothing is to be opened
};
ComPortLookup LookUpComPort(unsigned number, const PortPaths& paths, std::string* device);

// The reason an open of a stale alias fails with.
std::string StaleAliasText(unsigned number);

// The device path a port number stands for, or nothing when the number maps to no device or
// to a stale alias.
std::optional<std::string> ComPortDevicePath(unsigned number, const PortPaths& paths);

// An alias this process holds: the link, its owner record and the record's lock.
struct ComAliasClaim {
    unsigned number = 0;
    std::string alias;
    std::string record;
    std::string target;
    int lockFd = -1;
};

// Links COM<n> in dir to target, with its owner record, for the first n from first to last that
// is free or stale (a dangling link without a record counts as stale). Claims in one directory
// take turns, so two boards never take the same number. False when no number could be taken.
bool ClaimComAlias(const std::string& dir, unsigned first, unsigned last, const std::string& target,
                   ComAliasClaim* claim);
// Removes the alias and its record where they are still this claim's, and drops the lock; the
// claim keeps its number and names. Releasing twice does nothing.
void ReleaseComAlias(ComAliasClaim* claim);

// The port numbers that exist under these paths, ascending, with their devices.
std::vector<ComPortInfo> ListComPorts(const PortPaths& paths);
