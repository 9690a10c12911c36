#pragma once
// The system's part of FileReadAll, for the implementations of platform/ alone: the content
// read into bytes, or what ruled it out (bytes then hold nothing of use).
#include "platform/file.h"

FileReadFailure SystemFileRead(const std::filesystem::path& path, std::size_t limit, std::vector<uint8_t>& bytes);

// The directory that holds path ("." for a bare name).
std::filesystem::path FileDirectoryOf(const std::filesystem::path& path);
