#pragma once
// SHA-256 of byte strings and files, with the processor's instructions where it has them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veltis {

// Which compression a digest runs. Both give the same digests; `portable` is there so that the
// plain arithmetic is checked on processors that have the instructions too.
enum class Sha256Compression {
  fastest,   // the processor's SHA-256 instructions where it has them, else the portable one
  portable,  // plain integer arithmetic on every processor
};

// Running SHA-256 state of one message.
struct Sha256State {
  std::uint32_t hash[8];    // running hash value, big-endian words of the digest
  unsigned char block[64];  // bytes of the block being filled
  std::size_t fill = 0;     // bytes now in `block` (0 to 63 between calls)
  std::uint64_t total = 0;  // message bytes fed so far
  Sha256Compression compression = Sha256Compression::fastest;
};

// Compresses `count` consecutive 64-byte blocks into the eight hash words (message words read
// big-endian), with the processor's SHA-256 instructions where it has them (checked once).
void sha256Compress(std::uint32_t hash[8], const unsigned char* blocks, std::size_t count);

// The same in plain integer arithmetic, on every processor.
void sha256CompressPortable(std::uint32_t hash[8], const unsigned char* blocks, std::size_t count);

// Compresses `count` blocks of each of two messages into its own hash words: the same words as
// two sha256Compress calls, with the two independent chains in flight together where the
// processor has the instructions.
void sha256CompressPair(std::uint32_t hashA[8], const unsigned char* blocksA,
                        std::uint32_t hashB[8], const unsigned char* blocksB, std::size_t count);

// Whether sha256Compress uses the processor's SHA-256 instructions.
bool sha256HasExtensions();

// Starts a state at the standard initial hash value.
Sha256State sha256Start(Sha256Compression compression = Sha256Compression::fastest);

// Feeds `size` bytes; every block is compressed as it completes. No allocation.
void sha256Feed(Sha256State& state, const unsigned char* bytes, std::size_t size);

// Pads the message and returns the digest as 64 lower-case hex digits.
std::string sha256Finish(Sha256State& state);

// Digest of a byte string held in memory.
std::string sha256Text(const std::string& bytes,
                       Sha256Compression compression = Sha256Compression::fastest);

// Digests the whole file, streamed in 64 KiB reads. True: `digest` holds the 64 hex digits.
// False (the file cannot be opened or a read fails): `digest` is left untouched.
bool sha256File(const std::filesystem::path& path, std::string& digest,
                Sha256Compression compression = Sha256Compression::fastest);

// One file's result from sha256Files: `ok` as sha256File's return, `digest` its 64 hex digits
// (empty when not ok).
struct Sha256FileDigest {
  bool ok = false;
  std::string digest;
};

// Each file's digest as sha256File gives it, one result per path in the given order. The files are
// read in pairs (the first with the second, the third with the fourth, ...) and the blocks of a
// pair are compressed side by side while both have whole buffers, so pairs of like size gain most.
std::vector<Sha256FileDigest> sha256Files(const std::vector<std::filesystem::path>& paths);

}  // namespace veltis
