// The ASCII reader: lines, keywords and numbers read as the classic locale's stream reads them.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "mesh/stl_reader.h"
#include "mesh/stl_reader_internal.h"

namespace veltis {
namespace stl_detail {
namespace {

// The exponent of the leading non-zero digit of a decimal number text (digits, an optional point,
// an optional exponent), saturated; only its sign is used, to tell overflow from underflow.
std::int64_t decimalMagnitude(const char* p, const char* end) {
  std::int64_t integerDigits = 0;
  std::int64_t fractionZeros = 0;
  bool leading = true;
  bool nonZero = false;
  while (p < end && *p >= '0' && *p <= '9') {
    if (*p != '0') leading = false;
    if (!leading) ++integerDigits;
    ++p;
  }
  nonZero = integerDigits > 0;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p >= '0' && *p <= '9') {
      if (!nonZero && *p == '0') ++fractionZeros;
      if (*p != '0') nonZero = true;
      ++p;
    }
  }
  std::int64_t magnitude = integerDigits > 0 ? integerDigits - 1 : -(fractionZeros + 1);
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::int64_t exponent = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// One double as `std::istream >> double` reads it in the classic locale: skip white space, take
// the longest run of sign, digits, one point and one exponent (which needs a digit before it),
// then convert that run; the run must convert in full. An overflow fails, an underflow gives the
// rounded value, as the stream does.
bool scanClassicDouble(const char*& p, const char* end, double& value) {
  while (p < end && isStlSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  const char* first = p;
  bool digits = false;
  bool point = false;
  bool exponent = false;
  while (p < end) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      digits = true;
      ++p;
    } else if (c == '.' && !point && !exponent) {
      point = true;
      ++p;
    } else if ((c == 'e' || c == 'E') && !exponent && digits) {
      exponent = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
    } else {
      break;
    }
  }
  if (first == p) return false;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(first, p, v, std::chars_format::general);
  if (r.ptr != p) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (decimalMagnitude(first, p) > 0) return false;
    v = 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  value = negative ? -v : v;
  return std::isfinite(value);
}

bool scanWord(const char*& p, const char* end, std::string_view& word) {
  while (p < end && isStlSpace(*p)) ++p;
  const char* first = p;
  while (p < end && !isStlSpace(*p)) ++p;
  word = std::string_view(first, static_cast<std::size_t>(p - first));
  return !word.empty();
}

}  // namespace

StageOutcome readAscii(const char* data, std::size_t size, double epsilon,
                       std::vector<Point3>& points, std::vector<Face>& faces) {
  StlText text{data, size, 0};
  std::string_view line;
  if (!readStlLine(text, line) || !matchStlKeyword(line, "solid")) {
    return fail("ASCII STL must start with solid");
  }
  // A compact facet takes about 128 bytes; a closed surface has half as many vertices as faces.
  WeldTable table = makeWeldTable(epsilon, size / 256 + 64);
  std::vector<Face> built;
  for (;;) {
    if (!readStlLine(text, line)) return fail("malformed ASCII STL ending");
    if (matchStlKeyword(line, "endsolid")) {
      if (readStlLine(text, line)) return fail("malformed ASCII STL ending");
      break;
    }
    double ignored[3];
    if (!parseStlNumberLine(line, "facet", "normal", ignored[0], ignored[1], ignored[2])) {
      return fail("malformed ASCII STL facet");
    }
    if (!readStlLine(text, line) || line != "outer loop") {
      return fail("malformed ASCII STL outer loop");
    }
    Point3 corners[3];
    for (Point3& c : corners) {
      if (!readStlLine(text, line) || !parseStlNumberLine(line, "vertex", {}, c.x, c.y, c.z)) {
        return fail("malformed ASCII STL vertex");
      }
    }
    if (!readStlLine(text, line) || line != "endloop" || !readStlLine(text, line) ||
        line != "endfacet") {
      return fail("malformed ASCII STL facet ending");
    }
    if (built.size() >= kStlTriangleLimit) return fail("ASCII STL triangle limit exceeded");
    StageOutcome welded = weldStlTriangle(corners[0], corners[1], corners[2], table, built);
    if (!welded.ok) return welded;
  }
  if (built.empty()) return fail("STL has no valid triangles");
  points = std::move(table.points);
  faces = std::move(built);
  return {};
}

}  // namespace stl_detail

using namespace stl_detail;

bool readStlLine(StlText& text, std::string_view& line) {
  while (text.position < text.size) {
    const char* first = text.data + text.position;
    const std::size_t rest = text.size - text.position;
    const void* newline = std::memchr(first, '\n', rest);
    const char* last = newline != nullptr ? static_cast<const char*>(newline) : first + rest;
    text.position = static_cast<std::size_t>(last - text.data) + (newline != nullptr ? 1 : 0);
    while (first < last && isStlSpace(*first)) ++first;
    while (last > first && isStlSpace(last[-1])) --last;
    if (first < last) {
      line = std::string_view(first, static_cast<std::size_t>(last - first));
      return true;
    }
  }
  return false;
}

bool matchStlKeyword(std::string_view line, std::string_view keyword) {
  if (line.size() < keyword.size() || line.compare(0, keyword.size(), keyword) != 0) return false;
  return line.size() == keyword.size() || isStlSpace(line[keyword.size()]);
}

bool parseStlNumberLine(std::string_view line, std::string_view first, std::string_view second,
                        double& x, double& y, double& z) {
  const char* p = line.data();
  const char* end = p + line.size();
  std::string_view word;
  if (!scanWord(p, end, word) || word != first) return false;
  if (!second.empty() && (!scanWord(p, end, word) || word != second)) return false;
  if (!scanClassicDouble(p, end, x) || !scanClassicDouble(p, end, y) ||
      !scanClassicDouble(p, end, z)) {
    return false;
  }
  while (p < end && isStlSpace(*p)) ++p;
  return p == end;
}

}  // namespace veltis
