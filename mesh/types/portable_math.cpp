#include "mesh/types/portable_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Double-double arithmetic (a value as an unevaluated sum hi + lo) carries the argument
// reductions and the leading terms, so that the error is little more than the final rounding.
// The build never contracts a * b + c into an fma (-ffp-contract=off), which the exact product
// below relies on.

namespace veltis::pmath {
namespace {

struct Dd {
  double hi;
  double lo;
};

// The operations below make up most of the work: always inlined, the calls cost a third less.

// s + e == a + b exactly.
[[gnu::always_inline]] inline Dd twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b| (or a == 0).
[[gnu::always_inline]] inline Dd fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// p + e == a * b exactly (Dekker), for |a|, |b| well inside the range.
[[gnu::always_inline]] inline Dd twoProd(double a, double b) {
  const double splitter = 134217729.0;  // 2^27 + 1
  const double ta = splitter * a;
  const double ah = ta - (ta - a);
  const double al = a - ah;
  const double tb = splitter * b;
  const double bh = tb - (tb - b);
  const double bl = b - bh;
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

// a + b with an absolute error below 2^-104 (|a| + |b|): where the two cancel, what is left
// keeps that absolute accuracy, which is all the reductions below need.
[[gnu::always_inline]] inline Dd add(Dd a, Dd b) {
  Dd s = twoSum(a.hi, b.hi);
  s.lo += a.lo + b.lo;
  return fastTwoSum(s.hi, s.lo);
}

[[gnu::always_inline]] inline Dd neg(Dd a) { return {-a.hi, -a.lo}; }
[[gnu::always_inline]] inline Dd sub(Dd a, Dd b) { return add(a, neg(b)); }

[[gnu::always_inline]] inline Dd mul(Dd a, Dd b) {
  Dd p = twoProd(a.hi, b.hi);
  p.lo += a.hi * b.lo + a.lo * b.hi;
  return fastTwoSum(p.hi, p.lo);
}

[[gnu::always_inline]] inline Dd mul(Dd a, double b) {
  Dd p = twoProd(a.hi, b);
  p.lo += a.lo * b;
  return fastTwoSum(p.hi, p.lo);
}

// a / b to about 2^-100 relative: the quotient and one correction from the exact remainder.
[[gnu::always_inline]] inline Dd div(Dd a, Dd b) {
  const double q1 = a.hi / b.hi;
  const Dd r = sub(a, mul(b, q1));
  return fastTwoSum(q1, r.hi / b.hi);
}

std::uint64_t bitsOf(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double fromBits(std::uint64_t b) {
  double v = 0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// 2^k for -1022 <= k <= 1023.
double pow2(int k) { return fromBits(static_cast<std::uint64_t>(k + 1023) << 52); }

// v * 2^k, exact whenever the result is a normal number; steps keep every factor in range.
double scaleBy(double v, int k) {
  while (k > 1000) {
    v *= pow2(1000);
    k -= 1000;
  }
  while (k < -1000) {
    v *= pow2(-1000);
    k += 1000;
  }
  return v * pow2(k);
}

// e with 2^e <= v < 2^(e+1), for finite v > 0 (subnormals included).
int exponentOf(double v) {
  const int field = static_cast<int>(bitsOf(v) >> 52);
  if (field != 0) return field - 1023;
  return static_cast<int>(bitsOf(v * pow2(64)) >> 52) - 1023 - 64;
}

double quietNan() { return std::numeric_limits<double>::quiet_NaN(); }
double infinity() { return std::numeric_limits<double>::infinity(); }

constexpr Dd kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
constexpr Dd kPiOver2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
// pi/2 in pieces of 33 bits: n times a piece is exact for |n| < 2^20.
constexpr double kPiOver2Piece[] = {0x1.921fb54400000p+0, 0x1.0b4611a600000p-34,
                                    0x1.3198a2e000000p-69, 0x1.b839a25200000p-104,
                                    0x1.27044533e63a0p-142};
// ln 2 with a high part of 42 bits (n times it is exact for |n| < 2^11) and the rest.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

// The bits of 2/pi after the binary point, 32 to an entry, most significant first.
constexpr std::uint32_t kTwoOverPiBits[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab,
    0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e,
    0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b,
    0xbdf9283b, 0x1ff897ff, 0xde05980f, 0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7,
    0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1,
    0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d, 0xa9e39161, 0x5ee61b08,
};
// atan(k/32) for k = 2..32 as high and low parts.
constexpr Dd kAtanOfK32[] = {
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60}, {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59}, {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},  {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},  {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57}, {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56}, {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56}, {0x1.c0db4c94ec9f0p-2, -0x1.cc1ce70934c34p-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},  {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56}, {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58}, {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},  {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644f0p-56},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},  {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},  {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56}, {0x1.78f6bbd5d315ep-1, 0x1.406a089803740p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56}, {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
// log(1 + j/64) for j = -19..27.
constexpr Dd kLogOfC64[] = {
    {-0x1.68ac83e9c6a14p-2, -0x1.a64eadd740178p-58},
    {-0x1.522ae0738a3d8p-2, 0x1.8f7e9b38a6979p-57},
    {-0x1.3c25277333184p-2, 0x1.2ad27e50a8ec6p-56},
    {-0x1.269621134db92p-2, -0x1.e0efadd9db02bp-56},
    {-0x1.1178e8227e47cp-2, 0x1.0e63a5f01c691p-57},
    {-0x1.f991c6cb3b379p-3, -0x1.f665066f980a2p-57},
    {-0x1.d1037f2655e7bp-3, -0x1.60629242471a2p-57},
    {-0x1.a93ed3c8ad9e3p-3, -0x1.bcafa9de97203p-57},
    {-0x1.823c16551a3c2p-3, 0x1.1232ce70be781p-57},
    {-0x1.5bf406b543db2p-3, 0x1.1f5b44c0df7e7p-61},
    {-0x1.365fcb0159016p-3, -0x1.7d411a5b944adp-58},
    {-0x1.1178e8227e47cp-3, 0x1.0e63a5f01c691p-58},
    {-0x1.da727638446a2p-4, -0x1.401fa71733019p-58},
    {-0x1.9335e5d594989p-4, 0x1.478a85704ccb7p-58},
    {-0x1.4d3115d207eacp-4, -0x1.769f42c7842ccp-58},
    {-0x1.08598b59e3a07p-4, 0x1.dd7009902bf32p-58},
    {-0x1.894aa149fb343p-5, -0x1.a8be97660a23dp-60},
    {-0x1.0415d89e74444p-5, -0x1.c05cf1d753622p-59},
    {-0x1.0205658935847p-6, -0x1.27c8e8416e71fp-60},
    {0x0.0p+0, 0x0.0p+0},
    {0x1.fc0a8b0fc03e4p-7, -0x1.83092c59642a1p-62},
    {0x1.f829b0e783300p-6, 0x1.33e3f04f1ef23p-60},
    {0x1.77458f632dcfcp-5, 0x1.18d3ca87b9296p-59},
    {0x1.f0a30c01162a6p-5, 0x1.85f325c5bbacdp-59},
    {0x1.341d7961bd1d1p-4, -0x1.b599f227becbbp-58},
    {0x1.6f0d28ae56b4cp-4, -0x1.906d99184b992p-58},
    {0x1.a926d3a4ad563p-4, 0x1.942f48aa70ea9p-58},
    {0x1.e27076e2af2e6p-4, -0x1.61578001e0162p-60},
    {0x1.0d77e7cd08e59p-3, 0x1.9a5dc5e9030acp-57},
    {0x1.29552f81ff523p-3, 0x1.301771c407dbfp-57},
    {0x1.44d2b6ccb7d1ep-3, 0x1.9f4f6543e1f88p-57},
    {0x1.5ff3070a793d4p-3, -0x1.bc60efafc6f6ep-58},
    {0x1.7ab890210d909p-3, 0x1.be36b2d6a0608p-59},
    {0x1.9525a9cf456b4p-3, 0x1.d904c1d4e2e26p-57},
    {0x1.af3c94e80bff3p-3, -0x1.398cff3641985p-58},
    {0x1.c8ff7c79a9a22p-3, -0x1.4f689f8434012p-57},
    {0x1.e27076e2af2e6p-3, -0x1.61578001e0162p-59},
    {0x1.fb9186d5e3e2bp-3, -0x1.caaae64f21acbp-57},
    {0x1.0a324e27390e3p-2, 0x1.7dcfde8061c03p-56},
    {0x1.1675cababa60ep-2, 0x1.ce63eab883717p-61},
    {0x1.22941fbcf7966p-2, -0x1.76f5eb09628afp-56},
    {0x1.2e8e2bae11d31p-2, -0x1.8f4cdb95ebdf9p-56},
    {0x1.3a64c556945eap-2, -0x1.c68651945f97cp-57},
    {0x1.4618bc21c5ec2p-2, 0x1.f42decdeccf1dp-56},
    {0x1.51aad872df82dp-2, 0x1.3927ac19f55e3p-59},
    {0x1.5d1bdbf5809cap-2, 0x1.4236383dc7fe1p-56},
    {0x1.686c81e9b14afp-2, -0x1.ddea0f7f58e3dp-57},
};
// exp(j/64) for j = -23..23.
constexpr Dd kExpOfJ64[] = {
    {0x1.656f00bf5796ap-1, 0x1.93e6dd6872d13p-55},  {0x1.6b0ff72deb89dp-1, -0x1.dabf5975c0c02p-57},
    {0x1.70c79eba33c07p-1, -0x1.58b71227465a1p-55}, {0x1.769652df22f7ep-1, 0x1.3445f7544e0efp-57},
    {0x1.7c7c70887763cp-1, -0x1.09aa682553231p-60}, {0x1.827a561889716p-1, -0x1.6b2eab63020c1p-57},
    {0x1.8890636e31f54p-1, 0x1.d9c29d8d982edp-56},  {0x1.8ebef9eac820bp-1, -0x1.797d4686c5393p-57},
    {0x1.95067c78379f2p-1, 0x1.f483a3e8cd60fp-55},  {0x1.9b674f8f2f3d8p-1, -0x1.51bfdbb129094p-55},
    {0x1.a1e1d93d687d0p-1, 0x1.e3a6bdaece8f9p-58},  {0x1.a876812c0877cp-1, -0x1.fd36226fadd44p-56},
    {0x1.af25b0a61a7b5p-1, -0x1.676a52a1a618bp-55}, {0x1.b5efd29f24c26p-1, 0x1.3d5fd7d70a5edp-56},
    {0x1.bcd553b9d7b62p-1, 0x1.6ad4c353465b0p-61},  {0x1.c3d6a24ed8222p-1, -0x1.e1e0a76cb0685p-55},
    {0x1.caf42e73a4c7ep-1, -0x1.b5beee8bcee31p-55}, {0x1.d22e6a0197c03p-1, -0x1.32ae7bdaf1116p-55},
    {0x1.d985c89d041a3p-1, 0x1.8798de3138a56p-57},  {0x1.e0fabfbc702a4p-1, -0x1.8d0e700fcfb65p-56},
    {0x1.e88dc6afecfc0p-1, -0x1.38e62149c16e2p-55}, {0x1.f03f56a88b5d8p-1, -0x1.bad3fd501a227p-55},
    {0x1.f80feabfeefa5p-1, -0x1.b60bbd08aac55p-55}, {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.04080ab55de39p+0, 0x1.7ab864b3e9045p-56},  {0x1.08205601127edp+0, -0x1.9c7d0bdf15160p-54},
    {0x1.0c49236829e8cp+0, -0x1.eb6980ce14da7p-55}, {0x1.1082b577d34edp+0, 0x1.f56c680678897p-54},
    {0x1.14cd4fc989cd6p+0, 0x1.1557a8671b89ep-54},  {0x1.192937074e0cdp+0, 0x1.a24f46336ea04p-54},
    {0x1.1d96b0eff0e79p+0, 0x1.e8ac7a4d3206cp-55},  {0x1.2216045b6f5cdp+0, -0x1.8c4a5df1ec7e5p-58},
    {0x1.26a7793f60164p+0, 0x1.5aeb9860044d0p-55},  {0x1.2b4b58b372c79p+0, 0x1.404dd9f031676p-54},
    {0x1.3001ecf601af7p+0, 0x1.7ab912c69ffebp-61},  {0x1.34cb8170b5835p+0, 0x1.6a7062465be33p-55},
    {0x1.39a862bd3c106p+0, 0x1.7dd1a79cbd0fcp-54},  {0x1.3e98deaa11dccp+0, -0x1.5722108fefcffp-54},
    {0x1.439d443f5f159p+0, -0x1.1c5b2e8735a43p-56}, {0x1.48b5e3c3e8186p+0, 0x1.9d9ef0eda6eabp-54},
    {0x1.4de30ec211e60p+0, 0x1.3b5223eca1712p-56},  {0x1.5325180cfacf7p+0, 0x1.b28b660a648dap-54},
    {0x1.587c53c5a7af0p+0, 0x1.3b0e93c017937p-55},  {0x1.5de9176045ff5p+0, 0x1.da89923298baap-55},
    {0x1.636bb9a983258p+0, 0x1.349cc31f7248dp-54},  {0x1.690492cbf9433p+0, -0x1.812833f7d6e43p-55},
    {0x1.6eb3fc55b1e76p+0, -0x1.2d8a6cc888d03p-54},
};

// x = n pi/2 + r with |r| <= pi/4 (a hair more where n rounds the other way); quadrant is n mod 4.
struct Reduced {
  int quadrant;
  Dd r;
};

// Large arguments: the bits of 2/pi that matter for x = m 2^e, multiplied out exactly. Bits of
// 2/pi worth a multiple of 4 after the product are dropped, 256 bits are kept, which leaves at
// least 222 bits after the binary point: enough for the closest a double comes to a multiple of
// pi/2 (about 2^-61) with 106 bits to spare.
Reduced reduceLarge(double ax) {
  const std::uint64_t bits = bitsOf(ax);
  const int e = static_cast<int>(bits >> 52) - 1075;
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int k0 = e >= 34 ? (e - 34) / 32 + 1 : 0;
  // The product, least significant 32-bit limb first.
  std::uint32_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = kTwoOverPiBits[k0 + 7 - i];
  std::uint32_t p[10] = {};
  const std::uint32_t mPart[2] = {static_cast<std::uint32_t>(m),
                                  static_cast<std::uint32_t>(m >> 32)};
  for (int j = 0; j < 2; ++j) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t t = std::uint64_t{mPart[j]} * w[i] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    p[j + 8] = static_cast<std::uint32_t>(carry);
  }
  // p * 2^-s is x * 2/pi modulo a multiple of 4.
  const int s = 32 * (k0 + 8) - e;
  const auto bitAt = [&p](int i) { return (p[i / 32] >> (i % 32)) & 1u; };
  int quadrant = static_cast<int>(bitAt(s) | (bitAt(s + 1) << 1));
  // Keep the fraction only; past one half, take 1 - fraction for the next quadrant.
  const int top = (s - 1) / 32;
  for (int i = top + 1; i < 10; ++i) p[i] = 0;
  if (s % 32 != 0) p[top] &= (1u << (s % 32)) - 1u;
  const bool upper = bitAt(s - 1) != 0;
  if (upper) {
    quadrant = (quadrant + 1) & 3;
    std::uint64_t borrow = 1;  // two's complement within s bits: ~f + 1
    for (int i = 0; i <= top; ++i) {
      const std::uint64_t t = std::uint64_t{static_cast<std::uint32_t>(~p[i])} + borrow;
      p[i] = static_cast<std::uint32_t>(t);
      borrow = t >> 32;
    }
    if (s % 32 != 0) p[top] &= (1u << (s % 32)) - 1u;
  }
  Dd f = {0.0, 0.0};
  for (int i = top; i >= 0; --i) f = add(f, Dd{static_cast<double>(p[i]) * pow2(32 * i - s), 0.0});
  Dd r = mul(f, kPiOver2);
  if (upper) r = neg(r);
  return {quadrant, r};
}

Reduced reduce(double x) {
  const double ax = std::fabs(x);
  if (ax <= 0x1.921fb54442d18p-1) return {0, {x, 0.0}};
  Reduced out{};
  if (ax < 0x1p19) {
    // Cody-Waite: n times each piece of pi/2 is exact, and x - n times the first piece too.
    const double n = std::floor(ax * kTwoOverPi + 0.5);
    Dd r = twoSum(ax - n * kPiOver2Piece[0], -(n * kPiOver2Piece[1]));
    for (int i = 2; i < 5; ++i) r = add(r, Dd{-(n * kPiOver2Piece[i]), 0.0});
    out = {static_cast<int>(static_cast<std::int64_t>(n) & 3), r};
  } else {
    out = reduceLarge(ax);
  }
  if (x < 0) out = {(4 - out.quadrant) & 3, neg(out.r)};
  return out;
}

// sin and cos of r, |r| <= pi/4 + a little, from their Taylor series (the terms left off are
// below 2^-70 relative there).
double sinKernel(Dd r) {
  const double x = r.hi;
  if (std::fabs(x) < 0x1p-27) return x;
  const double z = x * x;
  const double poly =
      -0x1.5555555555555p-3 +
      z * (0x1.1111111111111p-7 +
           z * (-0x1.a01a01a01a01ap-13 +
                z * (0x1.71de3a556c734p-19 +
                     z * (-0x1.ae64567f544e4p-26 +
                          z * (0x1.6124613a86d09p-33 +
                               z * (-0x1.ae7f3e733b81fp-41 +
                                    z * (0x1.952c77030ad4ap-49 + z * -0x1.2f49b46814157p-57)))))));
  return x + (x * z * poly + r.lo * (1.0 - 0.5 * z));
}

double cosKernel(Dd r) {
  const double x = r.hi;
  if (std::fabs(x) < 0x1p-27) return 1.0;
  const Dd z = twoProd(x, x);
  const Dd w = twoSum(1.0, -0.5 * z.hi);
  const double zz = z.hi;
  const double poly =
      0x1.5555555555555p-5 +
      zz * (-0x1.6c16c16c16c17p-10 +
            zz * (0x1.a01a01a01a01ap-16 +
                  zz * (-0x1.27e4fb7789f5cp-22 +
                        zz * (0x1.1eed8eff8d898p-29 +
                              zz * (-0x1.93974a8c07c9dp-37 +
                                    zz * (0x1.ae7f3e733b81fp-45 + zz * -0x1.6827863b97d97p-53))))));
  return w.hi + (w.lo - 0.5 * z.lo + (zz * zz * poly - x * r.lo));
}

// atan(t) for |t| <= 1/16: t - t^3/3 + ..., the terms after t^17 below 2^-70 relative.
Dd atanSmall(Dd t) {
  const double x = t.hi;
  const double z = x * x;
  const double poly =
      -1.0 / 3.0 +
      z * (1.0 / 5.0 +
           z * (-1.0 / 7.0 +
                z * (1.0 / 9.0 +
                     z * (-1.0 / 11.0 + z * (1.0 / 13.0 + z * (-1.0 / 15.0 + z * (1.0 / 17.0)))))));
  return fastTwoSum(x, t.lo + x * z * poly);
}

// atan(num / den) for 0 <= num <= den, den > 0: atan(c) + atan((num - c den) / (den + c num))
// with c the nearest k/32, one division for both the ratio and the reduction.
Dd atanRatio(Dd num, Dd den) {
  const double a = num.hi / den.hi;
  if (a < 0.0625) return atanSmall(div(num, den));
  int k = static_cast<int>(std::floor(a * 32.0 + 0.5));
  if (k > 32) k = 32;
  const double c = k / 32.0;
  const Dd t = div(sub(num, mul(den, c)), add(den, mul(num, c)));
  return add(kAtanOfK32[k - 2], atanSmall(t));
}

// The angle of (x, y) for finite x, y > 0, in [0, pi/2].
Dd atanPositive(double y, double x) {
  const bool steep = y > x;
  const double num = steep ? x : y;
  const double den = steep ? y : x;
  Dd angle{};
  const int shift = exponentOf(den);
  if (shift - exponentOf(num) > 60) {
    // atan(a) = a - a^3/3...: a alone is within 2^-120 relative.
    angle = {num / den, 0.0};
  } else {
    angle = atanRatio(Dd{scaleBy(num, -shift), 0.0}, Dd{scaleBy(den, -shift), 0.0});
  }
  return steep ? sub(kPiOver2, angle) : angle;
}

// log(x) for finite x > 0 as a double-double (relative error below 2^-67).
Dd logDd(double x) {
  int e = exponentOf(x);
  double m = scaleBy(x, -e);
  if (m > kSqrt2) {
    m *= 0.5;
    e += 1;
  }
  const int j = static_cast<int>(std::floor((m - 1.0) * 64.0 + 0.5));
  const double c = 1.0 + j / 64.0;
  const Dd u = div(Dd{m - c, 0.0}, Dd{c, 0.0});  // m - c is exact
  // log(1 + u) = u - u^2/2 + u^3/3 - ..., |u| < 0.012
  const Dd u2 = mul(u, u);
  const double h = u.hi;
  const double tail =
      h * h * h *
      (1.0 / 3.0 -
       h * (1.0 / 4.0 -
            h * (1.0 / 5.0 -
                 h * (1.0 / 6.0 -
                      h * (1.0 / 7.0 -
                           h * (1.0 / 8.0 -
                                h * (1.0 / 9.0 -
                                     h * (1.0 / 10.0 -
                                          h * (1.0 / 11.0 - h * (1.0 / 12.0 - h / 13.0))))))))));
  const Dd log1p = add(sub(u, Dd{0.5 * u2.hi, 0.5 * u2.lo}), Dd{tail, 0.0});
  const double de = e;
  const Dd eLn2 = add(Dd{de * kLn2Hi, 0.0}, twoProd(de, kLn2Lo));
  return add(add(eLn2, kLogOfC64[j + 19]), log1p);
}

// exp(w) for -746 <= w.hi <= 710, rounded once (twice below the normal range).
double expDd(Dd w) {
  const double n = std::floor(w.hi * kInvLn2 + 0.5);
  Dd r = twoSum(w.hi, -(n * kLn2Hi));
  r = add(r, Dd{w.lo, 0.0});
  r = add(r, twoProd(n, -kLn2Lo));
  const double j = std::floor(r.hi * 64.0 + 0.5);
  const Dd s = add(r, Dd{-j / 64.0, 0.0});  // |s| <= 1/128 + a little
  const double x = s.hi;
  const double q =
      s.lo +
      x * x *
          (0.5 +
           x * (1.0 / 6.0 +
                x * (1.0 / 24.0 +
                     x * (1.0 / 120.0 + x * (1.0 / 720.0 + x * (1.0 / 5040.0 + x / 40320.0))))));
  const Dd t = kExpOfJ64[static_cast<int>(j) + 23];
  const double v = t.hi + (t.lo + t.hi * (x + q));
  const int k = static_cast<int>(n);
  if (k > 1023) return (v * 2.0) * pow2(k - 1);
  if (k < -1021) return (v * pow2(k + 1000)) * pow2(-1000);
  return v * pow2(k);
}

// (asin(sqrt(z)) - sqrt(z)) / (z sqrt(z)) for 0 <= z <= 1/4: a Chebyshev fit of degree 13,
// within 1e-18 (its terms start at 1/6).
double asinTail(double z) {
  const double c[] = {0x1.5555555555555p-3,  0x1.3333333333388p-4, 0x1.6db6db6dac1e0p-5,
                      0x1.f1c71c7a52ba3p-6,  0x1.6e8ba123e494cp-6, 0x1.1c4efce23019fp-6,
                      0x1.c990ad3d8fdcap-7,  0x1.7b027ee1dd585p-7, 0x1.3b49de7121487p-7,
                      0x1.31622469ce5adp-7,  0x1.8f193743418ffp-9, 0x1.406192d124629p-6,
                      -0x1.3b416bb7d9257p-6, 0x1.e529c6fce9bb4p-6};
  double p = c[13];
  for (int i = 12; i >= 0; --i) p = c[i] + z * p;
  return p;
}

}  // namespace

double sin(double x) {
  if (std::isnan(x) || std::isinf(x)) return x - x;
  const Reduced red = reduce(x);
  switch (red.quadrant) {
    case 0:
      return sinKernel(red.r);
    case 1:
      return cosKernel(red.r);
    case 2:
      return -sinKernel(red.r);
    default:
      return -cosKernel(red.r);
  }
}

double cos(double x) {
  if (std::isnan(x) || std::isinf(x)) return x - x;
  const Reduced red = reduce(x);
  switch (red.quadrant) {
    case 0:
      return cosKernel(red.r);
    case 1:
      return -sinKernel(red.r);
    case 2:
      return -cosKernel(red.r);
    default:
      return sinKernel(red.r);
  }
}

double atan2(double y, double x) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const bool negative = std::signbit(y);
  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  const bool left = std::signbit(x);
  double angle = 0.0;
  if (ay == 0.0) {
    if (!left) return y;
    angle = kPi.hi;
  } else if (ax == 0.0) {
    angle = kPiOver2.hi;
  } else if (std::isinf(ax) || std::isinf(ay)) {
    if (std::isinf(ax) && std::isinf(ay)) {
      angle = left ? 0x1.2d97c7f3321d2p+1 : 0x1.921fb54442d18p-1;
    } else if (std::isinf(ax)) {
      angle = left ? kPi.hi : 0.0;
    } else {
      angle = kPiOver2.hi;
    }
  } else {
    const Dd first = atanPositive(ay, ax);
    angle = left ? sub(kPi, first).hi : first.hi;
  }
  return negative ? -angle : angle;
}

double acos(double x) {
  if (std::isnan(x)) return x + x;
  const double ax = std::fabs(x);
  if (ax > 1.0) return quietNan();
  if (ax == 1.0) return x > 0 ? 0.0 : kPi.hi;
  if (ax < 0.5) {
    // pi/2 - asin(x), asin(x) = x + x z P(z); pi/2 - x is exact as a pair.
    const double r = x * (x * x) * asinTail(x * x);
    const Dd h = twoSum(kPiOver2.hi, -x);
    return h.hi + (h.lo + (kPiOver2.lo - r));
  }
  // acos(|x|) = 2 asin(s) with s = sqrt((1 - |x|) / 2); z = s^2 is exact.
  const double z = 0.5 * (1.0 - ax);
  const double s = std::sqrt(z);
  const Dd ss = twoProd(s, s);
  const double sLo = ((z - ss.hi) - ss.lo) / (2.0 * s);
  const double rest = sLo + s * z * asinTail(z);  // 2 asin(s) = 2 s + 2 rest
  if (x > 0) return 2.0 * (s + rest);
  const Dd h = twoSum(kPi.hi, -2.0 * s);
  return h.hi + (h.lo + (kPi.lo - 2.0 * rest));
}

double pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const double ay = std::fabs(y);
  const bool yInteger = std::isinf(y) || std::floor(y) == y;
  const bool yOdd = yInteger && ay < 0x1p53 && std::floor(y * 0.5) != y * 0.5;
  if (std::isinf(y)) {
    const double ax = std::fabs(x);
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y > 0) ? 0.0 : infinity();
  }
  if (x == 0.0) {
    if (y < 0) return yOdd ? std::copysign(infinity(), x) : infinity();
    return yOdd ? x : 0.0;
  }
  if (std::isinf(x)) {
    const double magnitude = y < 0 ? 0.0 : infinity();
    return x < 0 && yOdd ? -magnitude : magnitude;
  }
  bool negate = false;
  if (x < 0) {
    if (!yInteger) return quietNan();
    negate = yOdd;
    x = -x;
  }
  const Dd logX = logDd(x);
  double result = 0.0;
  if (ay >= 0x1p64) {
    // |y log x| > 2000 for every x != 1: past either end of the range.
    result = (y > 0) == (logX.hi > 0) ? infinity() : 0.0;
  } else {
    const Dd w = mul(logX, y);
    if (w.hi > 710.0) {
      result = infinity();
    } else if (w.hi < -746.0) {
      result = 0.0;
    } else {
      result = expDd(w);
    }
  }
  return negate ? -result : result;
}

}  // namespace veltis::pmath
