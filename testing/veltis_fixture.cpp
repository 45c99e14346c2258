/*
 * Assembles a PNG and a ZIP-style local entry byte by byte. makePng builds the raw rows, wraps
 * them in a zlib stream without compression and frames them as chunks; makeVeltis puts a header
 * before any data and further bytes after it. The two formats differ in byte order, so PNG fields
 * go through the big-endian writer and ZIP fields through the little-endian ones, while both share
 * one CRC routine.
 */
#include "testing/veltis_fixture.h"

#include <algorithm>

namespace veltis::testing {
namespace {

void putU16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void putU32(Bytes& out, std::uint32_t v) {
  putU16(out, v & 0xFFFF);
  putU16(out, v >> 16);
}

void putU32BigEndian(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
  }
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial is
    // applied only when that bit is set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putChunk(Bytes& out, const char* type, const Bytes& body) {
  // The length counts the body alone, whereas the CRC below covers the type and the body.
  putU32BigEndian(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  putU32BigEndian(out, crc32(typed.data(), typed.size()));
}

// zlib stream of stored blocks.
Bytes storedZlib(const Bytes& raw) {
  Bytes out = {0x78, 0x01};
  std::size_t pos = 0;
  do {
    // A stored block's length field has 16 bits, hence the limit: 70000 bytes become a block of
    // 65535 and a final one of 4465. The do-while still emits one final block for empty input.
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    out.push_back(pos + n == raw.size() ? 1 : 0);
    putU16(out, static_cast<std::uint32_t>(n));
    // Stored blocks repeat their length as its one's complement, which a decoder checks: 0x1171 is
    // followed by 0xEE8E.
    putU16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
               raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 of the uncompressed bytes, which ends a zlib stream in big-endian order.
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putU32BigEndian(out, (b << 16) | a);
  return out;
}

}  // namespace

Bytes makePng(std::uint32_t width, std::uint32_t height, Rgba top, Rgba bottom) {
  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  putU32BigEndian(ihdr, width);
  putU32BigEndian(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  putChunk(png, "IHDR", ihdr);
  Bytes raw;
  raw.reserve((std::size_t{width} * 4 + 1) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Integer division gives the middle row of an odd height to the bottom colour: with height 3,
    // only row 0 is top.
    const Rgba c = y < height / 2 ? top : bottom;
    raw.push_back(0);  // filter type none
    for (std::uint32_t x = 0; x < width; ++x) raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
  }
  putChunk(png, "IDAT", storedZlib(raw));
  putChunk(png, "IEND", {});
  return png;
}

Bytes makeVeltis(const Bytes& data, const EntryFields& fields) {
  const auto size = static_cast<std::uint32_t>(data.size());
  Bytes out;
  // Written low byte first, this comes out as 50 4B 03 04, the same bytes that open the short tail
  // below.
  putU32(out, 0x04034B50u);
  putU16(out, 20);  // version needed
  putU16(out, 0);   // flags
  putU16(out, fields.method);
  putU16(out, 0);  // time
  putU16(out, 0);  // date
  // The CRC always matches the data as passed, even when the size or method fields are overridden.
  putU32(out, crc32(data.data(), data.size()));
  // Any negative value means the real size, so 0 can be written as an explicit override.
  putU32(out, fields.compressedSize < 0 ? size : static_cast<std::uint32_t>(fields.compressedSize));
  putU32(out,
         fields.uncompressedSize < 0 ? size : static_cast<std::uint32_t>(fields.uncompressedSize));
  putU16(out, static_cast<std::uint32_t>(fields.name.size()));
  putU16(out, static_cast<std::uint32_t>(fields.extra.size()));
  out.insert(out.end(), fields.name.begin(), fields.name.end());
  out.insert(out.end(), fields.extra.begin(), fields.extra.end());
  out.insert(out.end(), data.begin(), data.end());
  if (fields.name != "thumbnail.png") {
    // A proper thumbnail further on changes nothing: only the first entry counts.
    EntryFields second;
    // The default name sends this nested call into the other branch, so the recursion ends after
    // one level.
    const Bytes later = makeVeltis(data, second);
    out.insert(out.end(), later.begin(), later.end());
  } else {
    out.insert(out.end(), {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0});  // the next entry's start
  }
  return out;
}

}  // namespace veltis::testing
