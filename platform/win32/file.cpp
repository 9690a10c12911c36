/*
 * Reads whole files and replaces them through a temporary file, reporting Win32 errors as errno
 * values. FileWriteReplacing has MakeTemporary create a new file beside the target, fills, flushes
 * and closes it, then renames it over the target, so a failure before the rename leaves the old
 * content in place. FileCanCreateBeside uses the same first step to test the directory.
 * SystemFileRead turns down anything but a disk file within the limit before it touches the
 * caller's buffer.
 */
#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

// A new temporary file beside path, under a name no other file has, open for writing and
// shared with nobody until it is closed.
HANDLE MakeTemporary(const std::filesystem::path& path, std::filesystem::path& tmp, int& error)
{
    const std::filesystem::path dir = FileDirectoryOf(path);
    const std::wstring stem = L"." + path.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // The attempt number changes the name even when the tick count has not moved: for a.txt
        // and process 42, .a.txt.42.5000-0 may be followed by .a.txt.42.5000-1.
        tmp = dir / (stem + std::to_wstring(GetTickCount64() % 1000000u) + L"-" + std::to_wstring(attempt));
        // CREATE_NEW fails on an existing name, so checking and creating are one step.
        const HANDLE file =
            CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        const DWORD why = GetLastError();
        if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) {
            error = ErrnoOf(why);
            return INVALID_HANDLE_VALUE;
        }
    }
    error = EEXIST;
    return INVALID_HANDLE_VALUE;
}

int WriteAll(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD put = 0;
        // WriteFile counts in 32 bits, so long content goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD want = DWORD(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!WriteFile(file, content.data() + done, want, &put, nullptr))
            return ErrnoOf(GetLastError());
        if (put == 0)
            return EIO;
        done += put;
    }
    return 0;
}

} // namespace

FileReadFailure SystemFileRead(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes)
{
    // Backup semantics let a directory open, so it is named as one rather than as access denied.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {FileReadFailure::kSystem, ErrnoOf(GetLastError())};
    // Closes the handle on each return below. The error code is read before that, while the return
    // value is built.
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
        // The file ended early; the last resize cuts the buffer to what was read.
        if (got == 0)
            break;
        used += got;
    }
    bytes.resize(used);
    return {};
}

int FileCanCreateBeside(const std::filesystem::path& path)
{
    std::filesystem::path tmp;
    int error = 0;
    const HANDLE file = MakeTemporary(path, tmp, error);
    if (file == INVALID_HANDLE_VALUE)
        return error;
    // The handle shares nothing, so the file cannot be deleted until it is closed.
    CloseHandle(file);
    DeleteFileW(tmp.c_str());
    return 0;
}

int FileWriteReplacing(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::path tmp;
    int failed = 0;
    const HANDLE file = MakeTemporary(path, tmp, failed);
    if (file == INVALID_HANDLE_VALUE)
        return failed;
    failed = WriteAll(file, content);
    // Comes before the rename, so the new content is on the disk before it takes the target's
    // name.
    if (!failed && !FlushFileBuffers(file))
        failed = ErrnoOf(GetLastError());
    // CloseHandle stands first in the condition so that it runs even after a failure, and an
    // earlier error is kept. The rename needs the file closed, as it was opened without sharing.
    if (!CloseHandle(file) && !failed)
        failed = ErrnoOf(GetLastError());
    // Write-through: the rename is on the disk when the call returns.
    if (!failed && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failed = ErrnoOf(GetLastError());
    if (failed)
        DeleteFileW(tmp.c_str());
    return failed;
}
