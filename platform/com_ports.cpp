/*
 * Reduces the result of ListComPorts to its numbers, in the same order.
 */
#include "platform/com_ports.h"

void EnumerateComPorts(std::vector<unsigned>& ports)
{
    ports.clear();
    for (const ComPortInfo& p : ListComPorts())
        ports.push_back(p.number);
}
