/*
 * Checks the entry reader, the size rules and the error mapping by calling them directly, with no
 * COM object involved. The document tests build bytes, lay them under a MemorySource that supplies
 * the reader's callbacks and injects faults, and go through readAndCheckBlocks, which checks the
 * block balance after each read. A block returned with status ok then belongs to the test, which
 * has to free it with releaseBlock. The size and error tests need no source and compare plain
 * numbers.
 */
#include "thumbnail/thumbnail_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testing/veltis_fixture.h"
#include "thumbnail/test/memory_source.h"

namespace veltis {
namespace {

using testing::Bytes;
using testing::EntryFields;
using testing::makePng;
using testing::makeVeltis;
using testing::MemorySource;

// The shortest entry the reader accepts. It checks only these 8 bytes of the data, so tests can
// pad them with zeros to a wanted size without a real image.
const Bytes kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

Bytes withSize(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// Reads the entry and checks that nothing stays allocated except a returned block.
ThumbnailEntry readAndCheckBlocks(MemorySource& memory) {
  const ThumbnailSource source = memory.source();
  ThumbnailEntry entry = readThumbnailEntry(source);
  // allocations counts blocks still held: a data read that fails comes after the allocation, and 0
  // is expected then because the reader must have released the block.
  EXPECT_EQ(memory.allocations, entry.status == ThumbnailEntryStatus::ok ? 1 : 0);
  EXPECT_EQ(entry.data == nullptr, entry.status != ThumbnailEntryStatus::ok);
  return entry;
}

TEST(ThumbnailEntry, DocumentTable) {
  const Bytes png = makePng(4, 3, {10, 20, 30, 255});
  const Bytes valid = makeVeltis(png);
  struct Case {
    const char* name;
    Bytes document;
    bool ok;
    Bytes data;
  };
  // The claim of 4000000 bytes lies under the cap, so only the known length or the short read can
  // refuse it. 30 + 13 + png.size() - 1 stops one byte before the end of the entry. An entry with
  // a data descriptor has 0 in both size fields, which falls under the 8-byte minimum.
  const Case cases[] = {
      {"stored thumbnail", valid, true, png},
      {"extra field skipped", makeVeltis(png, {0, -1, -1, "thumbnail.png", {1, 2, 3, 4, 5}}), true,
       png},
      {"name in other case", makeVeltis(png, {0, -1, -1, "Thumbnail.png", {}}), false, {}},
      {"other first entry", makeVeltis(png, {0, -1, -1, "thumbnail.jpg", {}}), false, {}},
      {"deflated", makeVeltis(png, {8, -1, -1, "thumbnail.png", {}}), false, {}},
      {"data descriptor, sizes 0", makeVeltis(png, {0, 0, 0, "thumbnail.png", {}}), false, {}},
      {"compressed size differs",
       makeVeltis(png, {0, static_cast<std::int64_t>(png.size()) - 1, -1, "thumbnail.png", {}}),
       false,
       {}},
      {"entry of 7 bytes", makeVeltis(withSize(kPngSignature, 7)), false, {}},
      {"entry of 8 bytes: the signature alone", makeVeltis(kPngSignature), true, kPngSignature},
      {"not a PNG", makeVeltis(Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g', '!'}), false, {}},
      {"entry at the 8 MiB cap", makeVeltis(withSize(kPngSignature, kThumbnailEntryMaxSize)), true,
       withSize(kPngSignature, kThumbnailEntryMaxSize)},
      {"entry above the cap",
       makeVeltis(withSize(kPngSignature, kThumbnailEntryMaxSize + 1)),
       false,
       {}},
      {"truncated data", withSize(valid, 30 + 13 + png.size() - 1), false, {}},
      {"sizes beyond the stream",
       makeVeltis(kPngSignature, {0, 4000000, 4000000, "thumbnail.png", {}}),
       false,
       {}},
      {"end of central directory first", Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0}, false, {}},
      {"empty", Bytes{}, false, {}},
  };
  for (const Case& c : cases) {
    // With a known length, an entry running past the end is refused before allocation; without it,
    // the data read comes up short. Both paths must end in the same status.
    for (const bool lengthKnown : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (lengthKnown ? "" : ", length unknown"));
      MemorySource memory;
      memory.bytes = c.document.data();
      memory.size = c.document.size();
      memory.lengthKnown = lengthKnown;
      const ThumbnailEntry entry = readAndCheckBlocks(memory);
      ASSERT_EQ(entry.status, c.ok ? ThumbnailEntryStatus::ok : ThumbnailEntryStatus::failed);
      if (c.ok) {
        ASSERT_EQ(entry.size, c.data.size());
        EXPECT_EQ(std::memcmp(entry.data, c.data.data(), c.data.size()), 0);
        MemorySource::releaseBlock(entry.data);
      } else {
        EXPECT_EQ(entry.size, 0u);
      }
    }
  }
}

// Every prefix in a heap block of exactly its size: a read past the end shows under ASan.
TEST(ThumbnailEntry, EveryPrefixOfAValidDocument) {
  const Bytes png = makePng(3, 2, {200, 100, 50, 128});
  const Bytes document = makeVeltis(png, {0, -1, -1, "thumbnail.png", {9, 9, 9}});
  // Header, name and the three extra bytes come before the PNG. Longer prefixes succeed as well,
  // since the reader stops after the first entry.
  const std::size_t entryEnd = 30 + 13 + 3 + png.size();
  for (std::size_t length = 0; length <= document.size(); ++length) {
    for (const bool lengthKnown : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (lengthKnown ? "" : ", length unknown"));
      // Length 0 still gets a one-byte block, while the source is given a null pointer.
      std::unique_ptr<unsigned char[]> block(new unsigned char[length == 0 ? 1 : length]);
      std::memcpy(block.get(), document.data(), length);
      MemorySource memory;
      memory.bytes = length == 0 ? nullptr : block.get();
      memory.size = length;
      memory.lengthKnown = lengthKnown;
      const ThumbnailEntry entry = readAndCheckBlocks(memory);
      ASSERT_EQ(entry.status == ThumbnailEntryStatus::ok, length >= entryEnd);
      if (entry.data != nullptr) MemorySource::releaseBlock(entry.data);
    }
  }
}

TEST(ThumbnailEntry, StreamMisbehaviour) {
  const Bytes png = makePng(5, 5, {1, 2, 3, 4});
  const Bytes document = makeVeltis(png, {0, -1, -1, "thumbnail.png", {7, 7}});
  struct Case {
    const char* name;
    void (*arrange)(MemorySource&);
    ThumbnailEntryStatus status;
  };
  // The two extra bytes make the reader call skip. Without a chunk limit, read 0 fetches the
  // header, 1 the name and 2 the data.
  const Case cases[] = {
      {"one byte per read", [](MemorySource& m) { m.chunk = 1; }, ThumbnailEntryStatus::ok},
      {"position elsewhere at the start", [](MemorySource& m) { m.position = 17; },
       ThumbnailEntryStatus::ok},
      {"seek fails", [](MemorySource& m) { m.failSeek = true; }, ThumbnailEntryStatus::failed},
      {"skip of the extra field fails", [](MemorySource& m) { m.failSkip = true; },
       ThumbnailEntryStatus::failed},
      {"header read fails", [](MemorySource& m) { m.failReadAt = 0; },
       ThumbnailEntryStatus::failed},
      {"name read fails", [](MemorySource& m) { m.failReadAt = 1; }, ThumbnailEntryStatus::failed},
      {"data read fails", [](MemorySource& m) { m.failReadAt = 2; }, ThumbnailEntryStatus::failed},
      {"data read fails after short reads",
       [](MemorySource& m) {
         // In reads of 16 bytes the header takes reads 0 and 1, the name read 2, and the data
         // starts at 3, so read 6 fails after 48 data bytes and the allocated block must be
         // released.
         m.chunk = 16;
         m.failReadAt = 6;
       },
       ThumbnailEntryStatus::failed},
      {"zero bytes with success on the header", [](MemorySource& m) { m.zeroReadAt = 0; },
       ThumbnailEntryStatus::failed},
      {"zero bytes with success on the data", [](MemorySource& m) { m.zeroReadAt = 2; },
       ThumbnailEntryStatus::failed},
      {"allocation fails", [](MemorySource& m) { m.failAllocate = true; },
       ThumbnailEntryStatus::outOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource memory;
    memory.bytes = document.data();
    memory.size = document.size();
    c.arrange(memory);
    const ThumbnailEntry entry = readAndCheckBlocks(memory);
    EXPECT_EQ(entry.status, c.status);
    if (entry.data != nullptr) MemorySource::releaseBlock(entry.data);
  }
}

TEST(ThumbnailEntry, ExactReadOfNothingReadsNothing) {
  MemorySource memory;
  // The first read is set to fail, so a true result also shows that none was made.
  memory.failReadAt = 0;
  const ThumbnailSource source = memory.source();
  EXPECT_TRUE(readExact(source, nullptr, 0));
  EXPECT_EQ(memory.reads, 0);
}

TEST(ThumbnailEntry, TargetSizeKeepsAspectAndNeverScalesUp) {
  struct Case {
    std::uint32_t w, h, cx, W, H;
  };
  // 257 x 256 at 256 gives 256 * 256 / 257, rounded down to 255. 8192 x 3 at 1 gives 0, raised to
  // 1. A cx of 0 leaves the size alone.
  const Case cases[] = {
      {1000, 250, 256, 256, 64}, {250, 1000, 256, 64, 256}, {100, 80, 256, 100, 80},
      {4000, 1, 100, 100, 1},    {1, 4000, 100, 1, 100},    {1000, 250, 0, 1000, 250},
      {256, 256, 256, 256, 256}, {257, 256, 256, 256, 255}, {8192, 8192, 96, 96, 96},
      {8192, 3, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.cx));
    const ThumbnailSize size = thumbnailTargetSize(c.w, c.h, c.cx);
    EXPECT_EQ(size.width, c.W);
    EXPECT_EQ(size.height, c.H);
  }
  EXPECT_TRUE(thumbnailImageSizeAccepted(8192, 8192));
  EXPECT_TRUE(thumbnailImageSizeAccepted(1, 1));
  EXPECT_FALSE(thumbnailImageSizeAccepted(8193, 1));
  EXPECT_FALSE(thumbnailImageSizeAccepted(1, 8193));
  EXPECT_FALSE(thumbnailImageSizeAccepted(0, 10));
  EXPECT_FALSE(thumbnailImageSizeAccepted(10, 0));
}

// A module-path query that fails without a last error must still report a failure.
TEST(ThumbnailEntry, ModulePathFailureIsNeverSuccess) {
  struct Case {
    std::uint32_t lastError;
    bool truncated;
    std::uint32_t result;
  };
  // Error 5 becomes 0x80070005, and 0x10005 does too, as only the low 16 bits are kept. 0x8007000E
  // already is a failure result and passes unchanged. With error 0, the truncated flag picks
  // between insufficient buffer and the generic failure.
  const Case cases[] = {
      {0, false, 0x80004005u},           {0, true, 0x8007007Au},
      {5, false, 0x80070005u},           {122, true, 0x8007007Au},
      {0x8007000Eu, false, 0x8007000Eu}, {0x10000u + 5, false, 0x80070005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    const std::int32_t result = modulePathFailureResult(c.lastError, c.truncated);
    EXPECT_LT(result, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(result), c.result);
  }
}

}  // namespace
}  // namespace veltis
