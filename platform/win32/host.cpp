/*
 * Returns the machine's DNS host name, or an empty string on failure.
 */
#include "platform/host.h"

#include <windows.h>

std::string HostName()
{
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size))
        return {};
    return std::string(name, size);
}
