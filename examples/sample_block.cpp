/*
 * Builds a square block with a round through hole as a binary STL held in a string. One pass over
 * the angles makes four rings of points, outer and inner at top and bottom; a second pass joins
 * each pair of neighbouring angles with eight facets. Facets share the stored ring points exactly,
 * which keeps the surface closed.
 */
#include "examples/sample_block.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltis::examples {

namespace {

using Vertex = std::array<float, 3>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfWidth = 10.0;  // mm; the block spans 0..20 in x and y
constexpr double kHeight = 10.0;     // mm
constexpr double kHoleRadius = 5.0;  // mm

// Rounds to 0.0001 mm before narrowing to float, so 13.5355339 becomes 13.5355.
float onGrid(double millimetres) { return static_cast<float>(std::round(millimetres * 1e4) / 1e4); }

void appendUint32(std::string& out, std::uint32_t value) {
  // Low byte first, as binary STL requires, whatever the byte order of the machine: 0x01020304 is
  // written as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFFu);
}

void appendFloat(std::string& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  appendUint32(out, bits);
}

// The normal is the cross product of the edges from a, so the corner order decides which way the
// facet faces. The corners must not lie on one line, or the length is zero.
void appendFacet(std::string& out, const Vertex& a, const Vertex& b, const Vertex& c) {
  const double u[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
  const double v[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& component : n) appendFloat(out, static_cast<float>(component / length));
  for (const Vertex* vertex : {&a, &b, &c}) {
    for (const float coordinate : *vertex) appendFloat(out, coordinate);
  }
  out += std::string(2, '\0');  // attribute byte count
}

}  // namespace

std::string sampleBlockStl() {
  constexpr int n = kSampleBlockSegments;
  std::vector<Vertex> outerTop(n), outerBottom(n), innerTop(n), innerBottom(n);
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * kPi * i / n;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // The outer ring is the square's boundary seen from the centre at the same angles as the hole.
    const double toSquare = kHalfWidth / std::fmax(std::fabs(c), std::fabs(s));
    // At 45 degrees toSquare is about 14.142, which gives the corner (20, 20); at 0 degrees it is
    // 10, which gives (20, 10).
    const float ox = onGrid(kHalfWidth + toSquare * c);
    const float oy = onGrid(kHalfWidth + toSquare * s);
    const float ix = onGrid(kHalfWidth + kHoleRadius * c);
    const float iy = onGrid(kHalfWidth + kHoleRadius * s);
    const auto index = static_cast<std::size_t>(i);
    outerTop[index] = {ox, oy, static_cast<float>(kHeight)};
    outerBottom[index] = {ox, oy, 0.0f};
    innerTop[index] = {ix, iy, static_cast<float>(kHeight)};
    innerBottom[index] = {ix, iy, 0.0f};
  }

  std::string out = "veltis sample block 20 x 20 x 10 mm, through hole 10 mm";
  // Pads the title with zero bytes to the fixed 80-byte STL header.
  out.resize(80, '\0');
  // Must match the eight appendFacet calls per segment below. At 50 bytes a facet, the result is
  // 84 + 400 n bytes.
  appendUint32(out, static_cast<std::uint32_t>(8 * n));
  for (int i = 0; i < n; ++i) {
    const auto a = static_cast<std::size_t>(i);
    // The modulo joins the last segment back to the first angle.
    const auto b = static_cast<std::size_t>((i + 1) % n);
    // Top ring (+z) and bottom ring (-z).
    appendFacet(out, innerTop[a], outerTop[a], outerTop[b]);
    appendFacet(out, innerTop[a], outerTop[b], innerTop[b]);
    // The bottom swaps the corner order used on top, which turns its normals to -z.
    appendFacet(out, innerBottom[a], outerBottom[b], outerBottom[a]);
    appendFacet(out, innerBottom[a], innerBottom[b], outerBottom[b]);
    // Outer walls face away from the centre, the hole's wall towards its axis.
    appendFacet(out, outerBottom[a], outerBottom[b], outerTop[b]);
    appendFacet(out, outerBottom[a], outerTop[b], outerTop[a]);
    appendFacet(out, innerBottom[a], innerTop[b], innerBottom[b]);
    appendFacet(out, innerBottom[a], innerTop[a], innerTop[b]);
  }
  return out;
}

}  // namespace veltis::examples
