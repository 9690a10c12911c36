#include "platform/thread.h"

#include <windows.h>

#include <string>

void ThreadNameSet(const char* name)
{
    // SetThreadDescription came with Windows 10 1607: looked up, so older systems just skip it.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto describe =
        reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!describe)
        return;
    const std::string narrow(name);
    const std::wstring wide(narrow.begin(), narrow.end());
    describe(GetCurrentThread(), wide.c_str());
}
