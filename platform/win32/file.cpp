#include "platform/file.h"

#include <windows.h>

bool FileReadAll(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
              static_cast<std::uintmax_t>(size.QuadPart) <= limit;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t used = 0;
        while (used < bytes.size()) {
            DWORD got = 0;
            const DWORD want = DWORD(std::min<std::size_t>(bytes.size() - used, 1u << 30));
            if (!ReadFile(file, bytes.data() + used, want, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            used += got;
        }
        bytes.resize(used);
    }
    CloseHandle(file);
    return ok;
}
