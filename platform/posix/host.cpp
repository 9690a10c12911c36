/*
 * Asks gethostname, turning failure into an empty string.
 */
#include "platform/host.h"

#include <unistd.h>

std::string HostName()
{
    char name[256] = {};
    // The spared last byte stays zero, terminating even a cut name.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}
