/*
 * Writes a map of paths to a real directory and reads a directory back into the same kind of map,
 * so a test can compare a whole folder with one map equality. The fixture trees are built on first
 * use, kept for the rest of the run and handed out by const reference; join copies them into new
 * combinations.
 */
#include "testing/bundle_tree.h"

#include <fstream>
#include <stdexcept>

namespace veltis::testing {
namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this check covers it along with an
  // error in the write.
  if (!out) throw std::runtime_error("test fixture cannot write " + path.u8string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buffer[4096];
  // The last block is usually short: read fails, but gcount still tells how many bytes arrived. A
  // 5000-byte file gives 4096, then 904, then a read with gcount 0 that ends the loop.
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return bytes;
}

void buildTree(const fs::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    const fs::path p = root / fs::u8path(relative);
    if (content == kDir) {
      fs::create_directories(p);
    } else {
      // A file entry works without entries for its folders, but snapshotTree lists those folders,
      // so a tree meant for comparison has to name them.
      fs::create_directories(p.parent_path());
      writeFile(p, content);
    }
  }
}

Tree snapshotTree(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // Forward slashes and UTF-8 give the same key form that buildTree reads.
    const std::string relative = e.path().lexically_relative(root).generic_u8string();
    tree[relative] = e.is_directory() ? std::string(kDir) : readFile(e.path());
  }
  return tree;
}

}  // namespace veltis::testing

namespace veltis::testing {

std::string bundleManifest(const std::string& tag) {
  return "{\"schemaVersion\":1,\"kind\":\"ombrell.analysis-bundle\",\"tag\":\"" + tag + "\"}";
}

Tree join(std::initializer_list<Tree> parts) {
  Tree all;
  for (const Tree& part : parts) {
    // Assignment lets a later tree replace an earlier entry; insert would keep the first.
    for (const auto& [k, v] : part) all[k] = v;
  }
  return all;
}

const Tree& previousBundle() {
  static const Tree tree{
      {"files", kDir}, {"files/old.bin", "old"}, {"manifest.json", bundleManifest("old")}};
  return tree;
}
const Tree& previousBundleAside() {
  static const Tree tree{{".files.bak", kDir},
                         {".files.bak/old.bin", "old"},
                         {".manifest.bak", bundleManifest("old")}};
  return tree;
}
const Tree& stagedFull() {
  static const Tree tree{{".staging-5-0", kDir},
                         {".staging-5-0/files", kDir},
                         {".staging-5-0/files/new.bin", "new"},
                         {".staging-5-0/manifest.json", bundleManifest("new")}};
  return tree;
}
const Tree& stagedManifestOnly() {
  static const Tree tree{{".staging-5-0", kDir},
                         {".staging-5-0/manifest.json", bundleManifest("new")}};
  return tree;
}
const Tree& stagedEmpty() {
  static const Tree tree{{".staging-5-0", kDir}};
  return tree;
}
const Tree& newFiles() {
  static const Tree tree{{"files", kDir}, {"files/new.bin", "new"}};
  return tree;
}
const Tree& newBundle() {
  // Built on newFiles() so that the two fixtures stay in step.
  static const Tree tree = join({newFiles(), {{"manifest.json", bundleManifest("new")}}});
  return tree;
}

}  // namespace veltis::testing
