#pragma once
// Reading a whole file, as the XML loader does: read access, the file must exist and be a
// regular file (on Windows opened without sharing, as CreateFileW with share mode 0 does).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// Why a file could not be read whole.
struct FileReadFailure {
    enum Kind { kNone, kSystem, kNotRegular, kTooLarge };
    Kind kind = kNone;
    int error = 0; // kSystem: the errno of the open, stat or read that failed (Windows's errors
                   // told in the same numbers, so the reason reads the same on both systems)
};

// The whole content of a regular file of at most `limit` bytes; false, and *why when given, when
// it cannot be read. Opened without blocking, so a FIFO chosen by mistake cannot hang it.
bool FileReadAll(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes,
                 FileReadFailure* why = nullptr);
