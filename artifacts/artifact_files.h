#pragma once
// Buffer and document files of the artifact writers. Buffers are raw little-endian float32 or
// uint32 values, 4 bytes each, streamed through one 131,072-byte block.

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "artifacts/artifact_document.h"

namespace veltis {

// Asked with the file's path each time an artifact file's bytes are handed to the file system;
// false makes that write fail as a refusal of the file system would. The writers open their files
// themselves, so this is the one place a test can make the file system refuse one of them.
using ArtifactOutputGate = std::function<bool(const std::string& path)>;

// Installs a gate for the life of the object and puts the previous one back afterwards. Writers
// run on the main thread only; so does this.
class ScopedArtifactOutputGate {
 public:
  explicit ScopedArtifactOutputGate(ArtifactOutputGate gate);
  ~ScopedArtifactOutputGate();
  ScopedArtifactOutputGate(const ScopedArtifactOutputGate&) = delete;
  ScopedArtifactOutputGate& operator=(const ScopedArtifactOutputGate&) = delete;

 private:
  ArtifactOutputGate previous_;
};

// False when the installed gate refuses a write to `path`; true without a gate.
bool artifactOutputAllowed(const std::string& path);

// The value's four little-endian bytes at `bytes`, as BinaryOutput::appendFloat32 writes them. For
// writers that lay out a run of values in their own buffer and append it at once.
inline void putFloat32LittleEndian(unsigned char* bytes, float value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The host's own order is the file's: one store.
  std::memcpy(bytes, &value, sizeof value);
#else
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  bytes[0] = static_cast<unsigned char>(bits & 0xffu);
  bytes[1] = static_cast<unsigned char>((bits >> 8) & 0xffu);
  bytes[2] = static_cast<unsigned char>((bits >> 16) & 0xffu);
  bytes[3] = static_cast<unsigned char>((bits >> 24) & 0xffu);
#endif
}

// Every file-system failure below is an ArtifactWriteError.
class BinaryOutput {
 public:
  static constexpr std::size_t kBlockBytes = 131072;

  BinaryOutput() = default;
  BinaryOutput(const BinaryOutput&) = delete;
  BinaryOutput& operator=(const BinaryOutput&) = delete;
  // A writer that fails half way leaves the file to the publication rollback: close quietly.
  ~BinaryOutput() = default;

  // Creates or truncates the file; throws "failed to open artifact output: <path>".
  void open(const std::string& path);
  // Stages the bytes and writes every full block; throws "failed to write artifact output: ...".
  void append(const void* bytes, std::size_t count);
  void appendFloat32(float value);
  void appendUint32(std::uint32_t value);
  // Writes what is pending and closes; throws "failed to write artifact output: <path>".
  void close();

  // Number of write calls made to the file so far (the block arithmetic is part of the format's
  // performance contract).
  std::uint64_t writeCalls() const { return writeCalls_; }

 private:
  void flushBlock(std::size_t bytes);

  std::string path_;
  std::ofstream file_;
  std::array<unsigned char, kBlockBytes> staging_{};
  std::size_t used_ = 0;
  std::uint64_t writeCalls_ = 0;
};

// Hands the writer's staging paths to its buffers in the writer's fixed buffer order; the
// document takes the path at `next` first.
struct BufferCursor {
  std::vector<std::string> stagingPaths;
  std::uint64_t next = 0;

  void writeFloat32Buffer(const BufferSpec& spec, const std::vector<float>& values);
  void writeUint32Buffer(const BufferSpec& spec, const std::vector<std::uint32_t>& values);
};

void writeFloat32BufferFile(const std::string& path, const std::vector<float>& values);

// Writes the text as the whole file, byte for byte, no newline added.
void writeArtifactTextFile(const std::string& path, const std::string& text);

}  // namespace veltis
