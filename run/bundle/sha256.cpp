#include "run/bundle/sha256.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#define VELTIS_SHA256_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define VELTIS_SHA256_EXTENSIONS 0
#endif

namespace veltis {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u};

constexpr std::uint32_t kInitialHash[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                           0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};

constexpr std::size_t kReadBufferBytes = 65536;

inline std::uint32_t rotateRight(std::uint32_t x, unsigned n) {
  return (x >> n) | (x << (32u - n));
}

}  // namespace

namespace {

void compressBlockPortable(std::uint32_t hash[8], const unsigned char block[64]) {
  std::uint32_t w[64];
  for (std::size_t t = 0; t < 16; ++t) {
    w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
           (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
  }
  for (std::size_t t = 16; t < 64; ++t) {
    const std::uint32_t s0 =
        rotateRight(w[t - 15], 7) ^ rotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 =
        rotateRight(w[t - 2], 17) ^ rotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
  std::uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
  for (std::size_t t = 0; t < 64; ++t) {
    const std::uint32_t sum1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
    const std::uint32_t sum0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}

}  // namespace

void sha256CompressPortable(std::uint32_t hash[8], const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) compressBlockPortable(hash, blocks);
}

#if VELTIS_SHA256_EXTENSIONS
namespace {

// The processor's SHA-256 instructions. sha256rnds2 runs two rounds on the state split as the
// instruction wants it, ABEF and CDGH, with the two rounds' message-plus-constant words in the low
// half of its third operand; sha256msg1 and sha256msg2 extend the message schedule four words at
// a time. The state stays in that split from the first block to the last, so the shuffles in and
// out are paid once per call rather than once per block.
#define VELTIS_SHA256_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Words t ... t+3 (t >= 16) of the schedule from the sixteen before them, four to a register:
// w0 = W[t-16..t-13], w1 = W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1].
VELTIS_SHA256_TARGET inline __m128i nextScheduleWords(__m128i w0, __m128i w1, __m128i w2,
                                                      __m128i w3) {
  // W[t-16] + s0(W[t-15]) for the four words.
  __m128i words = _mm_sha256msg1_epu32(w0, w1);
  // + W[t-7]: words t-7 ... t-4 straddle w2 and w3.
  words = _mm_add_epi32(words, _mm_alignr_epi8(w3, w2, 4));
  // + s1(W[t-2]); the last two words take theirs from the first two just made.
  return _mm_sha256msg2_epu32(words, w3);
}

// Four rounds with schedule words `words` and round constants 4 group ... 4 group + 3.
VELTIS_SHA256_TARGET inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i words,
                                            int group) {
  __m128i input = _mm_add_epi32(
      words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
  // Two rounds give the new ABEF; the old ABEF is the new CDGH.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
  input = _mm_shuffle_epi32(input, 0x0E);  // the upper two words down for the next two rounds
  abef = _mm_sha256rnds2_epu32(abef, cdgh, input);
}

VELTIS_SHA256_TARGET void compressWithExtensions(std::uint32_t hash[8], const unsigned char* blocks,
                                                 std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[0]));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[4]));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);           // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1B);           // HGFE
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);  // ABEF
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefStart = abef;
    const __m128i cdghStart = cdgh;
    const auto* in = reinterpret_cast<const __m128i*>(blocks);
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);
    fourRounds(abef, cdgh, w0, 0);
    fourRounds(abef, cdgh, w1, 1);
    fourRounds(abef, cdgh, w2, 2);
    fourRounds(abef, cdgh, w3, 3);
    // Each register holds the four words sixteen back of the ones it receives.
    for (int group = 4; group < 16; group += 4) {
      w0 = nextScheduleWords(w0, w1, w2, w3);
      fourRounds(abef, cdgh, w0, group);
      w1 = nextScheduleWords(w1, w2, w3, w0);
      fourRounds(abef, cdgh, w1, group + 1);
      w2 = nextScheduleWords(w2, w3, w0, w1);
      fourRounds(abef, cdgh, w2, group + 2);
      w3 = nextScheduleWords(w3, w0, w1, w2);
      fourRounds(abef, cdgh, w3, group + 3);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Loads the eight hash words into the instructions' ABEF and CDGH split.
VELTIS_SHA256_TARGET inline void loadSplitState(const std::uint32_t hash[8], __m128i& abef,
                                                __m128i& cdgh) {
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[0]));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[4]));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);  // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1B);  // HGFE
  abef = _mm_alignr_epi8(abcd, efgh, 8);
  cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);
}

VELTIS_SHA256_TARGET inline void storeSplitState(std::uint32_t hash[8], __m128i abef,
                                                 __m128i cdgh) {
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Two messages' blocks compressed side by side. One chain's rounds each wait for the one before
// (sha256rnds2 has a latency of several cycles); a second, independent chain fills those waits, so
// two messages take little more than one. The rounds are those of compressWithExtensions, each
// written once per message.
VELTIS_SHA256_TARGET void compressPairWithExtensions(std::uint32_t hashA[8],
                                                     const unsigned char* blocksA,
                                                     std::uint32_t hashB[8],
                                                     const unsigned char* blocksB,
                                                     std::size_t count) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i abefA, cdghA, abefB, cdghB;
  loadSplitState(hashA, abefA, cdghA);
  loadSplitState(hashB, abefB, cdghB);

  for (; count > 0; --count, blocksA += 64, blocksB += 64) {
    const __m128i abefStartA = abefA, cdghStartA = cdghA;
    const __m128i abefStartB = abefB, cdghStartB = cdghB;
    const auto* inA = reinterpret_cast<const __m128i*>(blocksA);
    const auto* inB = reinterpret_cast<const __m128i*>(blocksB);
    __m128i a0 = _mm_shuffle_epi8(_mm_loadu_si128(inA), byteSwap);
    __m128i b0 = _mm_shuffle_epi8(_mm_loadu_si128(inB), byteSwap);
    __m128i a1 = _mm_shuffle_epi8(_mm_loadu_si128(inA + 1), byteSwap);
    __m128i b1 = _mm_shuffle_epi8(_mm_loadu_si128(inB + 1), byteSwap);
    __m128i a2 = _mm_shuffle_epi8(_mm_loadu_si128(inA + 2), byteSwap);
    __m128i b2 = _mm_shuffle_epi8(_mm_loadu_si128(inB + 2), byteSwap);
    __m128i a3 = _mm_shuffle_epi8(_mm_loadu_si128(inA + 3), byteSwap);
    __m128i b3 = _mm_shuffle_epi8(_mm_loadu_si128(inB + 3), byteSwap);
    fourRounds(abefA, cdghA, a0, 0);
    fourRounds(abefB, cdghB, b0, 0);
    fourRounds(abefA, cdghA, a1, 1);
    fourRounds(abefB, cdghB, b1, 1);
    fourRounds(abefA, cdghA, a2, 2);
    fourRounds(abefB, cdghB, b2, 2);
    fourRounds(abefA, cdghA, a3, 3);
    fourRounds(abefB, cdghB, b3, 3);
    for (int group = 4; group < 16; group += 4) {
      a0 = nextScheduleWords(a0, a1, a2, a3);
      b0 = nextScheduleWords(b0, b1, b2, b3);
      fourRounds(abefA, cdghA, a0, group);
      fourRounds(abefB, cdghB, b0, group);
      a1 = nextScheduleWords(a1, a2, a3, a0);
      b1 = nextScheduleWords(b1, b2, b3, b0);
      fourRounds(abefA, cdghA, a1, group + 1);
      fourRounds(abefB, cdghB, b1, group + 1);
      a2 = nextScheduleWords(a2, a3, a0, a1);
      b2 = nextScheduleWords(b2, b3, b0, b1);
      fourRounds(abefA, cdghA, a2, group + 2);
      fourRounds(abefB, cdghB, b2, group + 2);
      a3 = nextScheduleWords(a3, a0, a1, a2);
      b3 = nextScheduleWords(b3, b0, b1, b2);
      fourRounds(abefA, cdghA, a3, group + 3);
      fourRounds(abefB, cdghB, b3, group + 3);
    }
    abefA = _mm_add_epi32(abefA, abefStartA);
    cdghA = _mm_add_epi32(cdghA, cdghStartA);
    abefB = _mm_add_epi32(abefB, abefStartB);
    cdghB = _mm_add_epi32(cdghB, cdghStartB);
  }

  storeSplitState(hashA, abefA, cdghA);
  storeSplitState(hashB, abefB, cdghB);
}

#undef VELTIS_SHA256_TARGET

bool processorHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool sha = (ebx >> 29) & 1u;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool ssse3 = (ecx >> 9) & 1u;
  const bool sse41 = (ecx >> 19) & 1u;
  return sha && ssse3 && sse41;
}

}  // namespace
#endif

bool sha256HasExtensions() {
#if VELTIS_SHA256_EXTENSIONS
  static const bool available = processorHasShaExtensions();
  return available;
#else
  return false;
#endif
}

void sha256Compress(std::uint32_t hash[8], const unsigned char* blocks, std::size_t count) {
#if VELTIS_SHA256_EXTENSIONS
  if (sha256HasExtensions()) {
    compressWithExtensions(hash, blocks, count);
    return;
  }
#endif
  sha256CompressPortable(hash, blocks, count);
}

void sha256CompressPair(std::uint32_t hashA[8], const unsigned char* blocksA,
                        std::uint32_t hashB[8], const unsigned char* blocksB, std::size_t count) {
#if VELTIS_SHA256_EXTENSIONS
  if (sha256HasExtensions()) {
    compressPairWithExtensions(hashA, blocksA, hashB, blocksB, count);
    return;
  }
#endif
  sha256CompressPortable(hashA, blocksA, count);
  sha256CompressPortable(hashB, blocksB, count);
}

namespace {

void compressBlocks(Sha256State& state, const unsigned char* blocks, std::size_t count) {
  if (state.compression == Sha256Compression::portable) {
    sha256CompressPortable(state.hash, blocks, count);
  } else {
    sha256Compress(state.hash, blocks, count);
  }
}

}  // namespace

Sha256State sha256Start(Sha256Compression compression) {
  Sha256State state{};
  std::memcpy(state.hash, kInitialHash, sizeof(kInitialHash));
  state.compression = compression;
  return state;
}

void sha256Feed(Sha256State& state, const unsigned char* bytes, std::size_t size) {
  state.total += size;
  if (state.fill > 0) {
    const std::size_t take = size < 64 - state.fill ? size : 64 - state.fill;
    std::memcpy(state.block + state.fill, bytes, take);
    state.fill += take;
    bytes += take;
    size -= take;
    if (state.fill < 64) return;
    compressBlocks(state, state.block, 1);
    state.fill = 0;
  }
  // Whole blocks straight from the input, without the copy into the block buffer, in one call.
  const std::size_t whole = size / 64;
  if (whole > 0) compressBlocks(state, bytes, whole);
  bytes += 64 * whole;
  size -= 64 * whole;
  if (size > 0) std::memcpy(state.block, bytes, size);
  state.fill = size;
}

std::string sha256Finish(Sha256State& state) {
  // The length is the message's, counted before the padding bytes are fed.
  const std::uint64_t bitLength = state.total * 8u;
  const unsigned char marker = 0x80;
  sha256Feed(state, &marker, 1);
  const unsigned char zero = 0;
  while (state.fill != 56) sha256Feed(state, &zero, 1);
  unsigned char length[8];
  for (std::size_t i = 0; i < 8; ++i) {
    length[i] = static_cast<unsigned char>(bitLength >> (56 - 8 * i));
  }
  sha256Feed(state, length, 8);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t word = 0; word < 8; ++word) {
    for (std::size_t nibble = 0; nibble < 8; ++nibble) {
      text[8 * word + nibble] = kHex[(state.hash[word] >> (28 - 4 * nibble)) & 0xfu];
    }
  }
  return text;
}

std::string sha256Text(const std::string& bytes, Sha256Compression compression) {
  Sha256State state = sha256Start(compression);
  sha256Feed(state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return sha256Finish(state);
}

bool sha256File(const std::filesystem::path& path, std::string& digest,
                Sha256Compression compression) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  const std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
  Sha256State state = sha256Start(compression);
  while (in) {
    in.read(buffer.get(), static_cast<std::streamsize>(kReadBufferBytes));
    const std::streamsize got = in.gcount();
    if (got > 0) {
      sha256Feed(state, reinterpret_cast<const unsigned char*>(buffer.get()),
                 static_cast<std::size_t>(got));
    }
  }
  // failbit with eofbit is the normal end of the file; badbit, or failbit alone, is a read error.
  if (in.bad() || !in.eof()) return false;
  digest = sha256Finish(state);
  return true;
}

namespace {

// One file of a pair being digested: sha256File's loop, one read at a time.
struct FileDigestRun {
  std::ifstream in;
  std::unique_ptr<char[]> buffer{new char[kReadBufferBytes]};
  Sha256State state = sha256Start();
  std::size_t got = 0;

  explicit FileDigestRun(const std::filesystem::path& path) : in(path, std::ios::binary) {}

  // Reads the next buffer while the stream is good; `got` is 0 once it is not.
  void readNext() {
    got = 0;
    if (!in) return;
    in.read(buffer.get(), static_cast<std::streamsize>(kReadBufferBytes));
    got = static_cast<std::size_t>(in.gcount());
  }

  void feedGot() {
    if (got > 0) sha256Feed(state, reinterpret_cast<const unsigned char*>(buffer.get()), got);
  }

  // sha256File's verdict: opened, and ended by the end of the file rather than a read error.
  Sha256FileDigest finish() {
    Sha256FileDigest result;
    if (!in.is_open() || in.bad() || !in.eof()) return result;
    result.ok = true;
    result.digest = sha256Finish(state);
    return result;
  }
};

void digestPair(const std::filesystem::path& pathA, const std::filesystem::path& pathB,
                Sha256FileDigest& digestA, Sha256FileDigest& digestB) {
  FileDigestRun a(pathA);
  FileDigestRun b(pathB);
  constexpr std::size_t kBlocks = kReadBufferBytes / 64;
  for (;;) {
    a.readNext();
    b.readNext();
    if (a.got == 0 && b.got == 0) break;
    // Whole buffers on both sides with no partial block pending: the blocks go straight to the
    // paired compression, exactly as sha256Feed would hand them to the single one.
    if (a.got == kReadBufferBytes && b.got == kReadBufferBytes && a.state.fill == 0 &&
        b.state.fill == 0) {
      a.state.total += kReadBufferBytes;
      b.state.total += kReadBufferBytes;
      sha256CompressPair(a.state.hash, reinterpret_cast<const unsigned char*>(a.buffer.get()),
                         b.state.hash, reinterpret_cast<const unsigned char*>(b.buffer.get()),
                         kBlocks);
    } else {
      a.feedGot();
      b.feedGot();
    }
  }
  digestA = a.finish();
  digestB = b.finish();
}

}  // namespace

std::vector<Sha256FileDigest> sha256Files(const std::vector<std::filesystem::path>& paths) {
  std::vector<Sha256FileDigest> digests(paths.size());
  std::size_t i = 0;
  for (; i + 1 < paths.size(); i += 2)
    digestPair(paths[i], paths[i + 1], digests[i], digests[i + 1]);
  if (i < paths.size()) digests[i].ok = sha256File(paths[i], digests[i].digest);
  return digests;
}

}  // namespace veltis
