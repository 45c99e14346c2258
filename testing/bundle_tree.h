#pragma once
// Directory trees as maps, for building and comparing bundle output folders in tests.

#include <filesystem>
#include <initializer_list>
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

namespace veltis::testing {

// A manifest text that opens as this program's manifests do, told apart by `tag`.
std::string bundleManifest(const std::string& tag);

// The union of several trees (later entries win).
Tree join(std::initializer_list<Tree> parts);

// Fixture trees of one output directory: a previous bundle, the same set aside as backups, a
// staging directory in its stages, and the new bundle it publishes.
const Tree& previousBundle();       // files/old.bin, manifest.json bundleManifest("old")
const Tree& previousBundleAside();  // .files.bak/old.bin, .manifest.bak bundleManifest("old")
const Tree& stagedFull();           // .staging-5-0/files/new.bin, .staging-5-0/manifest.json
const Tree& stagedManifestOnly();   // .staging-5-0/manifest.json bundleManifest("new")
const Tree& stagedEmpty();          // .staging-5-0
const Tree& newFiles();             // files/new.bin
const Tree& newBundle();            // files/new.bin, manifest.json bundleManifest("new")

}  // namespace veltis::testing
