#pragma once
// Whole-file reads and writes for tests.

#include <filesystem>
#include <string>

namespace veltis::testing {

// The whole content of a file, or an empty string when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

// Replaces the file's content with `bytes`.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace veltis::testing
