#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace veltis::testing {

// A whole directory tree as relative path (forward slashes) -> "<dir>" for a directory or the
// file's bytes; compared as a whole so that a stray backup or staging entry shows.
using Tree = std::map<std::string, std::string>;

inline constexpr char kDir[] = "<dir>";

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Creates every entry of `tree` under `root` (parents as needed).
void buildTree(const std::filesystem::path& root, const Tree& tree);
Tree snapshotTree(const std::filesystem::path& root);

}  // namespace veltis::testing
