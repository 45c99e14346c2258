#include "run/bundle/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

struct DigestCase {
  const char* name;
  std::string content;
  const char* digest;
};

std::vector<DigestCase> digestCases() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"one million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"55 a", std::string(55, 'a'),
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {"56 a", std::string(56, 'a'),
       "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"63 a", std::string(63, 'a'),
       "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {"64 a", std::string(64, 'a'),
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {"65 a", std::string(65, 'a'),
       "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {"65536 a", std::string(65536, 'a'),
       "bf718b6f653bebc184e1479f1935b8da974d701b893afcf49e701f3e2f9f9c5a"},
      {"131072 a", std::string(131072, 'a'),
       "b44ffb72fcc259676bd80495fef1b44b808ca8f1ffe1b1706a4d7911b0e31f11"},
  };
}

// Both compressions, so that the portable one is checked where the processor has the
// instructions too.
constexpr Sha256Compression kCompressions[] = {Sha256Compression::fastest,
                                               Sha256Compression::portable};

const char* nameOf(Sha256Compression compression) {
  return compression == Sha256Compression::portable ? "portable" : "fastest";
}

// `size` bytes of a fixed pseudo-random sequence; any prefix of a longer call is the shorter one.
std::string randomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x5eed;
  for (char& byte : bytes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    byte = static_cast<char>(static_cast<unsigned char>(state >> 56));
  }
  return bytes;
}

TEST(Sha256, FileAndMemoryDigestsMatchPublishedValues) {
  testing::TempDir dir;
  for (const Sha256Compression compression : kCompressions) {
    SCOPED_TRACE(nameOf(compression));
    for (const DigestCase& c : digestCases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(sha256Text(c.content, compression), c.digest);
      const auto path = dir.path() / "message.bin";
      testing::writeFile(path, c.content);
      std::string digest = "previous";
      ASSERT_TRUE(sha256File(path, digest, compression));
      EXPECT_EQ(digest, c.digest);
    }
  }
}

// Every length from 0 to 300 bytes crosses the padding's cases (the length field in the last
// block or in one more) and several block boundaries. The expected values were computed by an
// independent SHA-256: the digest of the 301 digests' hex text, and those of 1 MiB and one byte
// less of the same bytes.
TEST(Sha256, EveryShortLengthAndOneMebibyteGiveKnownDigests) {
  const std::string message = randomBytes(std::size_t{1} << 20);
  testing::TempDir dir;
  for (const Sha256Compression compression : kCompressions) {
    SCOPED_TRACE(nameOf(compression));
    std::string digests;
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::string prefix = message.substr(0, length);
      const std::string digest = sha256Text(prefix, compression);
      // Where the two compressions part, this names the first length that shows it.
      ASSERT_EQ(digest, sha256Text(prefix, Sha256Compression::portable)) << length;
      digests += digest;
    }
    EXPECT_EQ(sha256Text(digests, compression),
              "f78ab9c36937410b4d0f8bc95a1c18cf4cdea6b8854f369484c2ecfdbc2ed538");

    struct LongCase {
      std::size_t length;
      const char* digest;
    };
    const LongCase longCases[] = {
        {message.size(), "9c202ff939b1c971a8cd35e99462975d2c531c02152e52da583a6ab5ba532aaf"},
        {message.size() - 1, "0e87216c798196a06eb8e4aca0ee09e0cc358b2c02b778f6898e898d84b97cdb"},
    };
    for (const LongCase& c : longCases) {
      SCOPED_TRACE(c.length);
      const std::string content = message.substr(0, c.length);
      EXPECT_EQ(sha256Text(content, compression), c.digest);
      const auto path = dir.path() / "random.bin";
      testing::writeFile(path, content);
      std::string digest;
      ASSERT_TRUE(sha256File(path, digest, compression));
      EXPECT_EQ(digest, c.digest);
    }
  }
}

TEST(Sha256, FedInUnevenPiecesGivesTheOneShotDigest) {
  std::string message;
  for (int i = 0; i < 200000; ++i) message.push_back(static_cast<char>((i * 131) & 0xff));
  const std::string whole = sha256Text(message, Sha256Compression::portable);
  for (const Sha256Compression compression : kCompressions) {
    SCOPED_TRACE(nameOf(compression));
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
                              std::size_t{65}, std::size_t{129}, std::size_t{65537}}) {
      SCOPED_TRACE(piece);
      Sha256State state = sha256Start(compression);
      for (std::size_t at = 0; at < message.size(); at += piece) {
        const std::size_t n = std::min(piece, message.size() - at);
        sha256Feed(state, reinterpret_cast<const unsigned char*>(message.data()) + at, n);
      }
      EXPECT_EQ(sha256Finish(state), whole);
    }
  }
}

TEST(Sha256, CompressOfThePaddedAbcBlockGivesItsDigestWords) {
  unsigned char block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;  // message length in bits
  std::uint32_t hash[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                           0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  std::uint32_t plain[8];
  std::copy(std::begin(hash), std::end(hash), std::begin(plain));
  sha256Compress(hash, block, 1);
  sha256CompressPortable(plain, block, 1);
  for (const std::uint32_t* words : {hash, plain}) {
    EXPECT_EQ(words[0], 0xba7816bfu);
    EXPECT_EQ(words[7], 0xf20015adu);
  }
}

// Where the processor's instructions do the compression, they must give the portable result on
// any blocks and any running hash, and on runs of several blocks in one call, which keep the
// state in the instructions' own order from block to block.
TEST(Sha256, ProcessorInstructionsMatchThePortableCompression) {
  if (!sha256HasExtensions()) GTEST_SKIP() << "this processor has no SHA-256 instructions";
  std::uint32_t fast[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                           0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  std::uint32_t plain[8];
  std::copy(std::begin(fast), std::end(fast), std::begin(plain));
  std::uint64_t state = 99;
  unsigned char blocks[64 * 7];
  for (int round = 0; round < 2000; ++round) {
    for (unsigned char& byte : blocks) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(state >> 56);
    }
    const std::size_t count = static_cast<std::size_t>(round % 8);  // 0 ... 7 blocks
    sha256Compress(fast, blocks, count);
    sha256CompressPortable(plain, blocks, count);
    ASSERT_TRUE(std::equal(std::begin(fast), std::end(fast), std::begin(plain))) << round;
  }
}

// The paired compression against two single ones, on random blocks, running hashes that differ,
// and runs of 0 to 7 blocks.
TEST(Sha256, PairedCompressionMatchesTwoSingleOnes) {
  std::uint32_t pairA[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                            0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  std::uint32_t pairB[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint32_t singleA[8], singleB[8];
  std::copy(std::begin(pairA), std::end(pairA), std::begin(singleA));
  std::copy(std::begin(pairB), std::end(pairB), std::begin(singleB));
  std::uint64_t state = 7;
  unsigned char blocksA[64 * 7], blocksB[64 * 7];
  for (int round = 0; round < 2000; ++round) {
    for (unsigned char* blocks : {blocksA, blocksB}) {
      for (std::size_t i = 0; i < sizeof blocksA; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        blocks[i] = static_cast<unsigned char>(state >> 56);
      }
    }
    const std::size_t count = static_cast<std::size_t>(round % 8);
    sha256CompressPair(pairA, blocksA, pairB, blocksB, count);
    sha256CompressPortable(singleA, blocksA, count);
    sha256CompressPortable(singleB, blocksB, count);
    ASSERT_TRUE(std::equal(std::begin(pairA), std::end(pairA), std::begin(singleA))) << round;
    ASSERT_TRUE(std::equal(std::begin(pairB), std::end(pairB), std::begin(singleB))) << round;
  }
}

// The files' digests read in pairs equal each file's own digest, whatever the two sizes: equal,
// one buffer apart, one ending inside the other's last buffer, empty, and a pair whose partner
// cannot be read (a missing file, a directory).
TEST(Sha256, FilesReadInPairsGiveEachFilesOwnDigest) {
  testing::TempDir dir;
  const std::string message = randomBytes(3 * 65536 + 200);
  const std::size_t sizes[] = {0,
                               1,
                               63,
                               64,
                               65,
                               65535,
                               65536,
                               65537,
                               2 * 65536,
                               2 * 65536 + 1,
                               3 * 65536,
                               3 * 65536 + 64,
                               3 * 65536 + 200};
  std::vector<std::filesystem::path> files;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // Each file starts at another offset, so that two files of one size still differ.
    const std::string content = message.substr(i, sizes[i]);
    files.push_back(dir.path() / ("f" + std::to_string(i) + ".bin"));
    testing::writeFile(files.back(), content);
    expected.push_back(sha256Text(content, Sha256Compression::portable));
  }
  const std::filesystem::path missing = dir.path() / "missing.bin";
  const std::filesystem::path directory = dir.path();
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < files.size(); ++j) {
      SCOPED_TRACE(std::to_string(sizes[i]) + " with " + std::to_string(sizes[j]));
      const std::vector<Sha256FileDigest> both = sha256Files({files[i], files[j]});
      ASSERT_EQ(both.size(), 2u);
      EXPECT_TRUE(both[0].ok && both[1].ok);
      EXPECT_EQ(both[0].digest, expected[i]);
      EXPECT_EQ(both[1].digest, expected[j]);
    }
    SCOPED_TRACE(sizes[i]);
    for (const std::filesystem::path& unreadable : {missing, directory}) {
      for (const bool first : {true, false}) {
        const std::vector<Sha256FileDigest> both =
            first ? sha256Files({unreadable, files[i]}) : sha256Files({files[i], unreadable});
        const Sha256FileDigest& good = both[first ? 1 : 0];
        const Sha256FileDigest& bad = both[first ? 0 : 1];
        EXPECT_TRUE(good.ok);
        EXPECT_EQ(good.digest, expected[i]);
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(bad.digest.empty());
      }
    }
  }
  // An odd count: the last file is read alone; none at all gives no results.
  const std::vector<Sha256FileDigest> three = sha256Files({files[12], files[6], files[3]});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].digest, expected[12]);
  EXPECT_EQ(three[1].digest, expected[6]);
  EXPECT_EQ(three[2].digest, expected[3]);
  EXPECT_TRUE(sha256Files({}).empty());
}

TEST(Sha256, UnreadableFileLeavesDigestUntouched) {
  testing::TempDir dir;
  std::string digest = "unchanged";
  EXPECT_FALSE(sha256File(dir.path() / "missing.bin", digest));
  EXPECT_EQ(digest, "unchanged");
  EXPECT_FALSE(sha256File(dir.path(), digest));  // a directory: opening or reading fails
  EXPECT_EQ(digest, "unchanged");
}

}  // namespace
}  // namespace veltis
