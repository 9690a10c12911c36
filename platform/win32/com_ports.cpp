/*
 * Lists the machine's COM ports from the registry and adds the friendly names Windows has for
 * them. ListComPorts takes numbers and device names from the SERIALCOMM map, then looks up each
 * number in what FriendlyNames gathered through SetupAPI. ComNumber turns the port names of both
 * sources into the shared key, where 0 marks a name to skip. The remaining functions have nothing
 * to do here and answer with Unsupported or an empty string.
 */
#include "platform/com_ports.h"

#include <windows.h>
#include <setupapi.h>

#include <map>

namespace {

constexpr unsigned kMaxComNumber = 255;

// The class of serial and parallel ports: {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Measures with a first call, then converts into a string of exactly that size. With an explicit
// input length no terminator is counted or written; a failed measurement gives an empty string.
std::string Narrow(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// "COM3", in any case: the number read as a signed decimal from the fourth character on
// (leading blanks and one sign allowed, stopping at the first non-digit); 0 for anything else.
unsigned ComNumber(const std::wstring& name)
{
    if (name.size() <= 3 || _wcsnicmp(name.c_str(), L"COM", 3) != 0)
        return 0;
    size_t i = 3;
    while (i < name.size() && (name[i] == L' ' || name[i] == L'\t'))
        ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == L'+' || name[i] == L'-'))
        negative = name[i++] == L'-';
    unsigned long n = 0;
    // Stopping once n passes the limit keeps it from overflowing: COM2560 goes 2, 25, 256 and ends
    // there, giving 0.
    for (; i < name.size() && name[i] >= L'0' && name[i] <= L'9' && n <= kMaxComNumber; ++i)
        n = n * 10 + unsigned(name[i] - L'0');
    return negative || n > kMaxComNumber ? 0 : unsigned(n);
}

// Friendly names ("USB Serial Device (COM4)") of the ports present, by number.
std::map<unsigned, std::string> FriendlyNames()
{
    std::map<unsigned, std::string> names;
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return names;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t port[32] = {};
        // Holds back one character of the zeroed buffer, so the name is terminated even if the
        // registry stored no zero.
        DWORD size = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port), &size) ==
                               ERROR_SUCCESS && type == REG_SZ;
        RegCloseKey(key);
        // Parallel ports share this class; a name such as LPT1 gives 0 and is passed over.
        const unsigned number = named ? ComNumber(port) : 0;
        if (number == 0)
            continue;
        wchar_t friendly[256] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                              sizeof friendly - sizeof(wchar_t), nullptr))
            names[number] = Narrow(friendly);
    }
    SetupDiDestroyDeviceInfoList(set);
    return names;
}

} // namespace

// The system's own map of serial ports: each value names a device, its data the port.
std::vector<ComPortInfo> ListComPorts()
{
    std::map<unsigned, ComPortInfo> found;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        wchar_t port[64] = {};
        // The name's size is in characters, the data's in bytes. Both are set again each round
        // because the call overwrites them.
        DWORD deviceSize = DWORD(std::size(device));
        DWORD portSize = sizeof port - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, device, &deviceSize, nullptr, &type, reinterpret_cast<BYTE*>(port), &portSize);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // emplace keeps the first entry when two devices give the same number.
        if (const unsigned number = ComNumber(port))
            found.emplace(number, ComPortInfo{number, Narrow(device), {}});
    }
    RegCloseKey(key);
    const std::map<unsigned, std::string> friendly = FriendlyNames();
    std::vector<ComPortInfo> ports;
    // The map is ordered, so ports come out by ascending number; one without a friendly name keeps
    // an empty description.
    for (auto& [number, info] : found) {
        if (auto it = friendly.find(number); it != friendly.end())
            info.description = it->second;
        ports.push_back(info);
    }
    return ports;
}

PortDirectoryUse UsePortDirectory(const std::string&, std::string*)
{
    return PortDirectoryUse::Unsupported;
}

std::string ComPortAccessProblem(const std::string&)
{
    return {};
}

std::string ComNumberHint(const std::string&, const std::string&)
{
    return {};
}
