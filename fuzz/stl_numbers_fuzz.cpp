// The ASCII STL line grammar: the line splitter, the keyword match and the number-line parser on
// the fuzzer's bytes. Every accepted number line must give three finite numbers, and the lines
// handed out must be non-empty, trimmed views inside the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mesh/stl_reader.h"

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `trimmed`: the line is one the reader hands over, so an accepted one starts with its keyword.
void parseAs(std::string_view line, std::string_view first, std::string_view second, bool trimmed) {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  if (veltis::parseStlNumberLine(line, first, second, x, y, z)) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) std::abort();
    if (trimmed && !veltis::matchStlKeyword(line, first)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // The whole input as one line, trimmed or not.
  const std::string_view whole(text, size);
  parseAs(whole, "vertex", "", false);
  parseAs(whole, "facet", "normal", false);

  veltis::StlText lines{text, size, 0};
  std::string_view line;
  while (veltis::readStlLine(lines, line)) {
    if (line.empty() || isSpace(line.front()) || isSpace(line.back())) std::abort();
    if (line.data() < text || line.data() + line.size() > text + size) std::abort();
    parseAs(line, "vertex", "", true);
    parseAs(line, "facet", "normal", true);
    (void)veltis::matchStlKeyword(line, "solid");
    (void)veltis::matchStlKeyword(line, "endsolid");
  }
  if (lines.position > size) std::abort();
  return 0;
}
