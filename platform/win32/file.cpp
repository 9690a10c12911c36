#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace {

// The errno that says what a Windows error says, for the reason text.
int ErrnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

} // namespace

FileReadFailure SystemFileRead(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes)
{
    // Backup semantics let a directory open, so it is named as one rather than as access denied.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {FileReadFailure::kSystem, ErrnoOf(GetLastError())};
    struct Closer {
        HANDLE file;
        ~Closer() { CloseHandle(file); }
    } closer{file};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK)
        return {FileReadFailure::kNotRegular};
    if (!GetFileInformationByHandle(file, &info))
        return {FileReadFailure::kSystem, ErrnoOf(GetLastError())};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {FileReadFailure::kSystem, EISDIR};
    const std::uintmax_t size = (std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit)
        return {FileReadFailure::kTooLarge};
    // Nobody else may write while the file is open, so its size stays what it was.
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t used = 0;
    while (used < bytes.size()) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<std::size_t>(bytes.size() - used, 1u << 30));
        if (!ReadFile(file, bytes.data() + used, want, &got, nullptr))
            return {FileReadFailure::kSystem, ErrnoOf(GetLastError())};
        if (got == 0)
            break;
        used += got;
    }
    bytes.resize(used);
    return {};
}
