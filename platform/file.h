#pragma once
// Reading a whole file, as the XML loader does: read access, the file must exist and be a
// regular file (on Windows opened without sharing, as CreateFileW with share mode 0 does).
// Writing a whole file so that a reader sees the old content or the new, never part of it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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

// Writes content to a new temporary file beside path (this user's alone until it is in place),
// flushes it to the disk and renames it over path; the file then has the access of any file the
// user makes. 0, or the errno of what failed (Windows's errors in the same numbers); the
// temporary file is gone either way.
int FileWriteReplacing(const std::filesystem::path& path, const std::string& content);

// Whether FileWriteReplacing could make its temporary file beside path, found by making one and
// removing it: 0, or the errno of what failed.
int FileCanCreateBeside(const std::filesystem::path& path);
