/*
 * Wraps the system's file read so that callers get the whole content or an empty vector, and works
 * out a path's directory.
 */
#include "platform/file_system.h"

bool FileReadAll(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes,
                 FileReadFailure* why)
{
    bytes.clear();
    const FileReadFailure failure = SystemFileRead(path, limit, bytes);
    // A read that fails midway may have left some bytes behind.
    if (failure.kind != FileReadFailure::kNone)
        bytes.clear();
    if (why)
        *why = failure;
    return failure.kind == FileReadFailure::kNone;
}

std::filesystem::path FileDirectoryOf(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}
