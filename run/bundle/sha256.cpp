#include "run/bundle/sha256.h"

#include <cstring>
#include <fstream>
#include <memory>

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

void sha256CompressPortable(std::uint32_t hash[8], const unsigned char block[64]) {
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

#if VELTIS_SHA256_EXTENSIONS
namespace {

// The processor's SHA-256 instructions: four rounds per pair of sha256rnds2, the message
// schedule by sha256msg1/msg2. The state is kept as the instructions want it, ABEF and CDGH.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithExtensions(
    std::uint32_t hash[8], const unsigned char block[64]) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[0]));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[4]));
  abcd = _mm_shuffle_epi32(abcd, 0xB1);           // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1B);           // HGFE
  __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);  // ABEF
  __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);
  const __m128i abefStart = abef;
  const __m128i cdghStart = cdgh;

  __m128i w[4];
  for (int group = 0; group < 16; ++group) {
    __m128i& words = w[group % 4];
    if (group < 4) {
      words = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)), byteSwap);
    } else {
      // W[t-16] + s0(W[t-15]), then + W[t-7], then + s1(W[t-2]).
      __m128i next = _mm_sha256msg1_epu32(w[group % 4], w[(group + 1) % 4]);
      next = _mm_add_epi32(next, _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
      words = _mm_sha256msg2_epu32(next, w[(group + 3) % 4]);
    }
    __m128i message = _mm_add_epi32(
        words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    message = _mm_shuffle_epi32(message, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
  }
  abef = _mm_add_epi32(abef, abefStart);
  cdgh = _mm_add_epi32(cdgh, cdghStart);

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[4]), _mm_alignr_epi8(dchg, feba, 8));
}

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

void sha256Compress(std::uint32_t hash[8], const unsigned char block[64]) {
#if VELTIS_SHA256_EXTENSIONS
  if (sha256HasExtensions()) {
    compressWithExtensions(hash, block);
    return;
  }
#endif
  sha256CompressPortable(hash, block);
}

Sha256State sha256Start() {
  Sha256State state{};
  std::memcpy(state.hash, kInitialHash, sizeof(kInitialHash));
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
    sha256Compress(state.hash, state.block);
    state.fill = 0;
  }
  // Whole blocks straight from the input, without the copy into the block buffer.
  for (; size >= 64; bytes += 64, size -= 64) sha256Compress(state.hash, bytes);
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

std::string sha256Text(const std::string& bytes) {
  Sha256State state = sha256Start();
  sha256Feed(state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return sha256Finish(state);
}

bool sha256File(const std::filesystem::path& path, std::string& digest) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  const std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
  Sha256State state = sha256Start();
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

}  // namespace veltis
