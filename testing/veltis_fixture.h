#pragma once
// Builders of ".veltis" test documents: a PNG written with stored deflate blocks (no compressor
// needed) and the ZIP local header in front of it, each field settable to build broken ones.

#include <cstdint>
#include <string>
#include <vector>

namespace veltis::testing {

using Bytes = std::vector<unsigned char>;

struct Rgba {
  unsigned char r = 0, g = 0, b = 0, a = 255;
};

// An 8-bit RGBA PNG of width x height: rows above height / 2 in `top`, the rest in `bottom`.
Bytes makePng(std::uint32_t width, std::uint32_t height, Rgba top, Rgba bottom);
inline Bytes makePng(std::uint32_t width, std::uint32_t height, Rgba colour) {
  return makePng(width, height, colour, colour);
}

// The first local entry of a document. Sizes left at -1 take the data's size.
struct EntryFields {
  std::uint16_t method = 0;
  std::int64_t compressedSize = -1;
  std::int64_t uncompressedSize = -1;
  std::string name = "thumbnail.png";
  Bytes extra;
};

// Local header, name, extra field and data, then bytes of a next entry that must never be read
// (a whole proper "thumbnail.png" entry when the first one has another name).
Bytes makeVeltis(const Bytes& data, const EntryFields& fields = {});

}  // namespace veltis::testing
