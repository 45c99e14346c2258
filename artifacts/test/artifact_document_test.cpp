/*
 * Checks the text pieces that make up an artifact document and the limits on its size. The writers
 * append to a stream from newArtifactStream, whose precision is shared state: a float32 list
 * raises it for whatever follows, so the cases start new streams. Most results are compared as
 * exact strings, which pins key order, commas and number format as well as values. Out-of-range
 * numbers, half-filled buffer specs and oversized artifacts must end in exceptions.
 */
#include "artifacts/artifact_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltis {
namespace {

TEST(ArtifactDocument, DigitsAndTheFloat32Rule) {
  std::ostringstream out = newArtifactStream();
  out << 12.3456789 << ' ';
  // A NaN inside a list is written as a quoted space and does not throw, unlike in checkFloat32
  // below.
  writeFloat32List(out, {0.1f, std::numeric_limits<float>::quiet_NaN(), 1e-5f});
  out << ' ' << 12.3456789;
  // Six digits until the first list element, nine after it for the rest of the document.
  EXPECT_EQ(out.str(), "12.3457 0.100000001,\" \",9.99999975e-06 12.3456789");

  EXPECT_EQ(checkFloat32(3.4028234663852886e38), std::numeric_limits<float>::max());
  // The first value is just above the float32 maximum and would round back down to it when
  // narrowed, so the range has to be tested on the double.
  for (const double bad :
       {3.402823466385289e38, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(bad);
    try {
      (void)checkFloat32(bad);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "artifact float32 value is non-finite or overflows");
    }
  }

  Mesh mesh;
  mesh.points = {{3.4028234663852886e38, 0, -1}, {0.1, 2.5, 0}, {0, 0, 1}};
  mesh.faces = {{0, 1, 2}};
  std::ostringstream list = newArtifactStream();
  writePositionList(list, mesh);
  EXPECT_EQ(list.str(), "3.40282347e+38,0,-1,0.100000001,2.5,0,0,0,1");
  mesh.points[2].z = 1e39;
  std::ostringstream overflow = newArtifactStream();
  EXPECT_THROW(writePositionList(overflow, mesh), std::runtime_error);

  std::ostringstream ints = newArtifactStream();
  writeUint32List(ints, {0, 7, 4294967295u});
  EXPECT_EQ(ints.str(), "0,7,4294967295");
}

TEST(ArtifactDocument, EscapingPointsAndDescriptors) {
  EXPECT_EQ(escapeJsonString("a\"b\\c\b\t\n\f\r\x01\x1f\x7f\xea\xb0\x80"),
            "a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xea\xb0\x80");

  std::ostringstream out = newArtifactStream();
  writePoint(out, 1, 2.5, -3);
  EXPECT_EQ(out.str(), "{\"x\":1,\"y\":2.5,\"z\":-3}");

  std::ostringstream buffers = newArtifactStream();
  bool first = true;
  // An empty spec writes nothing and leaves first true, so the next descriptor gets no leading
  // comma. That one clears the flag, and the third call then adds the comma.
  writeBufferDescriptor(buffers, "a", BufferSpec{}, "float32", 3, first);
  EXPECT_TRUE(first);
  writeBufferDescriptor(buffers, "positions", {"p", "files/p\"q.bin"}, "float32", 0, first);
  writeBufferDescriptor(buffers, "ids", {"i", "files/i.bin"}, "uint32", 12, first);
  EXPECT_EQ(buffers.str(),
            "\"positions\":{\"ref\":\"files/p\\\"q.bin\",\"componentType\":\"float32\","
            "\"count\":0},\"ids\":{\"ref\":\"files/i.bin\",\"componentType\":\"uint32\","
            "\"count\":12}");

  BufferSpec half{"path", ""};
  try {
    half.validate("positions");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "positions binary path/ref pair is invalid");
  }
  EXPECT_THROW((BufferSpec{"", "ref"}.validate("x")), std::runtime_error);
  EXPECT_NO_THROW(BufferSpec{}.validate("x"));
}

TEST(ArtifactDocument, DisplaySummary) {
  std::ostringstream none = newArtifactStream();
  writeDisplaySummary(none, FocusBounds{}, "nmEdge:0", "nmEdge:positions", 0, false, true);
  EXPECT_EQ(none.str(),
            ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":false,\"defectCount\":0,"
            "\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]}");

  FocusBounds one;
  one.add(1, 2, 3);
  std::ostringstream single = newArtifactStream();
  writeDisplaySummary(single, one, "boundaryEdge:0", "boundaryEdge:positions", 4, true, true);
  EXPECT_EQ(single.str(),
            ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":4,"
            "\"focusTargets\":[{\"key\":\"boundaryEdge:0\",\"source\":\"boundaryEdge:positions\","
            "\"tone\":\"warning\",\"bounds\":{\"center\":{\"x\":1,\"y\":2,\"z\":3},"
            "\"min\":{\"x\":1,\"y\":2,\"z\":3},\"max\":{\"x\":1,\"y\":2,\"z\":3},"
            "\"size\":{\"x\":0,\"y\":0,\"z\":0},\"maxSize\":0,\"pointCount\":1}}]}");

  FocusBounds two = one;
  // The points (1,2,3) and (-1,4,3.5) give the centre (0,3,3.25) and extents of 2, 2 and 0.5,
  // hence maxSize 2.
  two.add(-1, 4, 3.5);
  std::ostringstream plain = newArtifactStream();
  writeDisplaySummary(plain, two, "undercut:0", "undercut:positions", 2, false, false);
  EXPECT_NE(plain.str().find("\"source\":\"undercut:positions\",\"bounds\":{\"center\":{\"x\":0,"
                             "\"y\":3,\"z\":3.25}"),
            std::string::npos);
  EXPECT_NE(plain.str().find("\"maxSize\":2,\"pointCount\":2"), std::string::npos);
}

TEST(ArtifactDocument, SizeLimits) {
  EXPECT_NO_THROW(checkArtifactSizes(8388608, {8388608}));
  EXPECT_THROW(checkArtifactSizes(8388609, {}), ArtifactTooLargeError);
  try {
    // The limit itself passes and one more fails. Here only the second entry is over, so the check
    // must go past the first.
    checkArtifactSizes(10, {1, 8388609});
    FAIL();
  } catch (const ArtifactTooLargeError& e) {
    EXPECT_STREQ(e.what(), "artifact_too_large");
  }
}

}  // namespace
}  // namespace veltis
