#pragma once
// The listing of a bundle's staged files: paths, sizes, digests and kinds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veltis {

// The kind of a bundle file, held and compared as its text.
using BundleFileKind = std::string;
inline constexpr char kArtifactJsonKind[] = "artifactJson";  // extension exactly ".json"
inline constexpr char kSourceMeshKind[] = "sourceMesh";      // acceptedMesh.stl, analysisMesh.stl
inline constexpr char kArtifactBufferKind[] = "artifactBuffer";  // every other file

// One staged file as the manifest lists it.
struct BundleFileEntry {
  std::string path;         // "files/" + file name (UTF-8), always a forward slash
  std::uint64_t bytes = 0;  // size when listed
  std::string sha256;       // 64 lower-case hex digits
  BundleFileKind kind;      // artifactFileKind of the file
};

// "artifactJson" when the last component's extension is exactly ".json" (letter case included;
// ".json" alone has no extension), "sourceMesh" for exactly "acceptedMesh.stl" or
// "analysisMesh.stl", otherwise "artifactBuffer".
BundleFileKind artifactFileKind(const std::filesystem::path& file);

// Every regular file directly in the staging files directory (links followed), with size, digest
// and kind, sorted by path bytewise. A directory that cannot be listed gives an empty list; a file
// whose size or digest cannot be read is left out (verification then rejects it as undeclared).
// A failing status query other than a missing link target, and a listing that cannot advance,
// throw std::filesystem::filesystem_error.
std::vector<BundleFileEntry> listBundleFiles(const std::filesystem::path& stagingFilesDir);

}  // namespace veltis
