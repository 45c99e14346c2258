/*
 * Writes artifact documents and raw value buffers to the paths it is given and turns each
 * file-system refusal into an ArtifactWriteError. Buffer values gather in a fixed block that goes
 * to the stream when it is full or at close, so the order is open, append, close; without close
 * the last partial block is lost. One process-wide gate, empty by default, is asked after bytes
 * are handed over and can make that step count as failed.
 */
#include "artifacts/artifact_files.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace veltis {

namespace {

std::filesystem::path fsPath(const std::string& utf8) {
  // Paths are UTF-8 texts on every platform.
  return std::filesystem::u8path(utf8);
}

ArtifactOutputGate& installedGate() {
  static ArtifactOutputGate gate;
  return gate;
}

[[noreturn]] void failOpen(const std::string& path) {
  throw ArtifactWriteError("failed to open artifact output: " + path);
}

[[noreturn]] void failWrite(const std::string& path) {
  throw ArtifactWriteError("failed to write artifact output: " + path);
}

// Shifts make the result independent of the host's byte order: 1.0f has the bits 0x3f800000 and is
// stored as 00 00 80 3f.
void putLittleEndian(unsigned char* bytes, std::uint32_t bits) {
  bytes[0] = static_cast<unsigned char>(bits & 0xffu);
  bytes[1] = static_cast<unsigned char>((bits >> 8) & 0xffu);
  bytes[2] = static_cast<unsigned char>((bits >> 16) & 0xffu);
  bytes[3] = static_cast<unsigned char>((bits >> 24) & 0xffu);
}

}  // namespace

// The old gate is saved before the new one replaces it. Nested scopes must end in reverse order of
// construction, or an outdated gate is put back.
ScopedArtifactOutputGate::ScopedArtifactOutputGate(ArtifactOutputGate gate)
    : previous_(std::move(installedGate())) {
  installedGate() = std::move(gate);
}

ScopedArtifactOutputGate::~ScopedArtifactOutputGate() { installedGate() = std::move(previous_); }

bool artifactOutputAllowed(const std::string& path) {
  const ArtifactOutputGate& gate = installedGate();
  return !gate || gate(path);
}

void BinaryOutput::open(const std::string& path) {
  path_ = path;
  file_.open(fsPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
  used_ = 0;
  if (!file_) failOpen(path);
}

void BinaryOutput::flushBlock(std::size_t bytes) {
  file_.write(reinterpret_cast<const char*>(staging_.data()), static_cast<std::streamsize>(bytes));
  ++writeCalls_;
  // The gate is asked after the write, so a refused block is already counted and may already be in
  // the file.
  if (!file_ || !artifactOutputAllowed(path_)) failWrite(path_);
  used_ = 0;
}

void BinaryOutput::append(const void* bytes, std::size_t count) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    // With used_ at 131070 and 5 bytes to add, the first pass takes 2 and flushes the full block;
    // the second takes 3 and leaves used_ at 3.
    const std::size_t take = std::min(count, kBlockBytes - used_);
    std::memcpy(staging_.data() + used_, in, take);
    used_ += take;
    in += take;
    count -= take;
    // A full block leaves at once, so used_ stays below kBlockBytes between calls and the next
    // value has room.
    if (used_ == kBlockBytes) flushBlock(kBlockBytes);
  }
}

void BinaryOutput::appendFloat32(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  appendUint32(bits);
}

// Values are written straight into the block; one that would straddle the block's end takes the
// general path, so the bytes and the write calls are those of append.
void BinaryOutput::appendUint32(std::uint32_t value) {
  if (kBlockBytes - used_ < 4) {
    unsigned char bytes[4];
    putLittleEndian(bytes, value);
    append(bytes, 4);
    return;
  }
  putLittleEndian(staging_.data() + used_, value);
  used_ += 4;
  if (used_ == kBlockBytes) flushBlock(kBlockBytes);
}

void BinaryOutput::close() {
  // An empty file, or one that ended exactly on a block boundary, has nothing to flush, so the
  // gate is asked separately.
  if (used_ != 0) {
    flushBlock(used_);
  } else if (!artifactOutputAllowed(path_)) {
    failWrite(path_);
  }
  file_.close();
  // Closing pushes out what the stream itself still holds, so a full disk may show only here.
  if (!file_) failWrite(path_);
}

void BufferCursor::writeFloat32Buffer(const BufferSpec& spec, const std::vector<float>& values) {
  // An unrequested buffer takes no path and leaves `next` alone, so stagingPaths must list the
  // requested files only; running past its end throws std::out_of_range.
  if (!spec.isSet()) return;
  const std::string& path = stagingPaths.at(static_cast<std::size_t>(next++));
  writeFloat32BufferFile(path, values);
}

void BufferCursor::writeUint32Buffer(const BufferSpec& spec,
                                     const std::vector<std::uint32_t>& values) {
  if (!spec.isSet()) return;
  const std::string& path = stagingPaths.at(static_cast<std::size_t>(next++));
  BinaryOutput out;
  out.open(path);
  for (const std::uint32_t v : values) out.appendUint32(v);
  out.close();
}

void writeFloat32BufferFile(const std::string& path, const std::vector<float>& values) {
  BinaryOutput out;
  out.open(path);
  for (const float v : values) out.appendFloat32(v);
  out.close();
}

void writeArtifactTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(fsPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
  if (!file) failOpen(path);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  // One check after close covers the write as well, because a stream keeps its error state.
  if (!file || !artifactOutputAllowed(path)) failWrite(path);
}

}  // namespace veltis
