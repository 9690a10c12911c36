/*
 * Turns COM numbers into device paths, lists the ports that exist and words the messages about
 * access and missing numbers. A look-up asks the alias directory first and the fixed ranges
 * second, and a stale alias ends it rather than letting the fixed rule answer. The listing follows
 * the same precedence, but also checks that the target exists and describes it from sysfs. Nothing
 * is cached: each call reads the directory and sysfs again, so two calls in a row may differ.
 */
#include "platform/posix/port_paths.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned kMaxComNumber = 255;

struct FixedRange {
    unsigned first;
    const char* prefix;
};

// Each family holds 32 numbers, the first at index 0 of its device names.
constexpr FixedRange kFixedRanges[] = {{1, "ttyS"}, {33, "ttyUSB"}, {65, "ttyACM"}};
constexpr unsigned kFamilySize = 32;

std::optional<std::string> FixedDeviceName(unsigned number)
{
    // COM34 lies in the range that starts at 33, so it becomes ttyUSB1. The last range ends at 96;
    // from 97 on a number can be reached only through an alias.
    for (const FixedRange& r : kFixedRanges)
        if (number >= r.first && number < r.first + kFamilySize)
            return std::string(r.prefix) + std::to_string(number - r.first);
    return std::nullopt;
}

// "COM<n>" with n in canonical decimal, 1-255; anything else is not an alias name.
unsigned AliasNumber(const std::string& name)
{
    // Four to six characters leave one to three digits, so n stays below 1000 and cannot overflow.
    // Refusing a leading zero keeps COM07 from being a second name for COM7, and leaves 0 free to
    // mean "not an alias".
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0 || name[3] == '0')
        return 0;
    unsigned n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n <= kMaxComNumber ? n : 0;
}

bool IsSymlink(const std::string& path)
{
    // lstat looks at the link itself, so an alias whose target is gone still counts as one.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The alias's target resolved, or the alias itself when it dangles (opening it then fails
// with "no such device", instead of falling back to the fixed rule).
std::string AliasTarget(const std::string& alias)
{
    char resolved[PATH_MAX];
    if (realpath(alias.c_str(), resolved))
        return resolved;
    return alias;
}

// Collects the aliases by number. A directory that fails the ownership and mode check, or cannot
// be opened, gives an empty map, which leaves only the fixed rule.
std::map<unsigned, std::string> Aliases(const PortPaths& paths)
{
    std::map<unsigned, std::string> found;
    const std::string dir = EffectivePortDirectory(paths);
    if (!PortDirectoryIsSafe(dir))
        return found;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent* e = readdir(d)) {
        const unsigned n = AliasNumber(e->d_name);
        const std::string path = dir + "/" + e->d_name;
        if (n != 0 && IsSymlink(path))
            found[n] = path;
    }
    closedir(d);
    return found;
}

// A file that is missing or unreadable gives an empty string, which the callers take to mean that
// the attribute is not there.
std::string ReadFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PathExists(const std::string& path)
{
    // Unlike lstat in IsSymlink, stat follows links, so a dangling alias does not exist here.
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

struct SysfsTty {
    bool hasDevice = false;
    std::string driver;
    std::string description;
};

// What sysfs tells of a tty: whether hardware is behind it, its driver and, for USB, the
// product and VID:PID of the nearest USB device above it.
SysfsTty ReadSysfsTty(const PortPaths& paths, const std::string& name)
{
    SysfsTty info;
    const std::string device = paths.sysRoot + "/class/tty/" + name + "/device";
    char resolved[PATH_MAX];
    // Without a device link in sysfs no hardware is behind the tty, and the empty info with
    // hasDevice false says so.
    if (!realpath(device.c_str(), resolved))
        return info;
    info.hasDevice = true;
    char driver[PATH_MAX];
    if (realpath((device + "/driver").c_str(), driver))
        info.driver = BaseName(driver);

    std::string usb;
    std::string dir = resolved;
    // Climbs from the tty's own device towards the root, at most five directories. It stops at the
    // first one that has both ids, so a hub further up is not taken for the adapter.
    for (int level = 0; level < 5 && dir.size() > 1; ++level) {
        const std::string vid = ReadFirstLine(dir + "/idVendor");
        const std::string pid = ReadFirstLine(dir + "/idProduct");
        if (!vid.empty() && !pid.empty()) {
            const std::string product = ReadFirstLine(dir + "/product");
            // A product "Adapter" with ids 1234 and abcd reads "Adapter (1234:abcd)"; without a
            // product name only "1234:abcd" is left.
            usb = product.empty() ? vid + ":" + pid : product + " (" + vid + ":" + pid + ")";
            break;
        }
        const size_t slash = dir.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            break;
        dir.resize(slash);
    }
    info.description = info.driver;
    if (!usb.empty())
        info.description += (info.description.empty() ? "" : ", ") + usb;
    return info;
}

// A ttyS node exists for every possible 8250 slot; only those with a UART behind them count.
bool IsRealSerialPort(const PortPaths& paths, const std::string& name, const SysfsTty& info)
{
    if (!info.hasDevice)
        return false;
    if (name.compare(0, 4, "ttyS") == 0 && info.driver == "serial8250") {
        const std::string type = ReadFirstLine(paths.sysRoot + "/class/tty/" + name + "/type");
        // Only a type that reads exactly "0" rules the slot out; a type file that cannot be read
        // gives an empty string and the port stays listed.
        if (type == "0")
            return false;
    }
    return true;
}

bool IsCharDevice(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

// Writes *device only when it returns Device, so callers must check the result before they use the
// path.
ComPortLookup LookUpComPort(unsigned number, const PortPaths& paths, std::string* device)
{
    if (number < 1 || number > kMaxComNumber)
        return ComPortLookup::NoDevice;
    const std::string dir = EffectivePortDirectory(paths);
    // A directory that fails the check is passed over as a whole, and the number falls through to
    // the fixed rule as if no alias existed.
    if (PortDirectoryIsSafe(dir)) {
        const std::string alias = dir + "/COM" + std::to_string(number);
        if (IsSymlink(alias)) {
            // A stale alias hides the fixed rule too: its number must not quietly mean another device.
            if (ComAliasStateOf(dir, number) == ComAliasState::Stale)
                return ComPortLookup::StaleAlias;
            *device = AliasTarget(alias);
            return ComPortLookup::Device;
        }
    }
    if (auto name = FixedDeviceName(number)) {
        *device = paths.devRoot + "/" + *name;
        return ComPortLookup::Device;
    }
    return ComPortLookup::NoDevice;
}

std::optional<std::string> ComPortDevicePath(unsigned number, const PortPaths& paths)
{
    std::string device;
    if (LookUpComPort(number, paths, &device) != ComPortLookup::Device)
        return std::nullopt;
    return device;
}

std::vector<ComPortInfo> ListComPorts(const PortPaths& paths)
{
    std::vector<ComPortInfo> ports;
    const std::map<unsigned, std::string> aliases = Aliases(paths);
    // Counting upwards gives the ascending order that the header promises.
    for (unsigned n = 1; n <= kMaxComNumber; ++n) {
        if (auto it = aliases.find(n); it != aliases.end()) {
            const std::string target = AliasTarget(it->second);
            // Skips the number altogether instead of trying the fixed rule, because LookUpComPort
            // would not reach the fixed device behind this alias either.
            if (!PathExists(target) || ComAliasStateOf(EffectivePortDirectory(paths), n) == ComAliasState::Stale)
                continue;
            std::string description = "alias";
            const SysfsTty info = ReadSysfsTty(paths, BaseName(target));
            if (!info.description.empty())
                description += ", " + info.description;
            ports.push_back({n, target, description});
            continue;
        }
        const auto name = FixedDeviceName(n);
        if (!name)
            continue;
        const std::string device = paths.devRoot + "/" + *name;
        // The fixed rule yields a name whether or not the device is there, so the node has to be
        // checked before it is listed.
        if (!IsCharDevice(device))
            continue;
        const SysfsTty info = ReadSysfsTty(paths, *name);
        if (IsRealSerialPort(paths, *name, info))
            ports.push_back({n, device, info.description});
    }
    return ports;
}

std::vector<ComPortInfo> ListComPorts()
{
    return ListComPorts(ActivePortPaths());
}

std::string ComPortAccessProblem(const std::string& device)
{
    // AT_EACCESS tests the effective ids, the ones an open would be judged by. An empty result
    // means that reading and writing are both allowed.
    if (faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
        return {};
    // Kept at once, since the library calls below may change errno before it is compared.
    const int why = errno;
    std::string text = std::strerror(why);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (why == EACCES)
        text += ", join the group of the device (dialout) or ask for access";
    return text;
}

std::string ComNumberHint(const std::string& device, const std::string& dir)
{
    // A copy, so that another dir serves this search alone and the process-wide paths stay as they
    // are.
    PortPaths paths = ActivePortPaths();
    if (!dir.empty())
        paths.portDir = dir;
    struct stat wanted {};
    const bool exists = stat(device.c_str(), &wanted) == 0;
    for (unsigned n = 1; n <= kMaxComNumber; ++n) {
        const auto path = ComPortDevicePath(n, paths);
        if (!path)
            continue;
        struct stat st {};
        // Equal paths match even when the device is absent; otherwise the same device and inode
        // numbers show that two names lead to one node. The lowest matching number is reported.
        if (*path == device || (exists && stat(path->c_str(), &st) == 0 && st.st_dev == wanted.st_dev &&
                                st.st_ino == wanted.st_ino))
            return device + " is COM" + std::to_string(n);
    }
    return device + " has no COM number (a link COM<n> to it in " + EffectivePortDirectory(paths) + " gives it one)";
}
