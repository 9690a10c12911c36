#pragma once
// Reading a whole file, as the XML loader does: read access, the file must exist and be a
// regular file (on Windows opened without sharing, as CreateFileW with share mode 0 does).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

// The whole content, or false when the file cannot be read or holds more than `limit` bytes.
bool FileReadAll(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes);
