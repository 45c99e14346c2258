/*
 * Checks the publisher that writes thickness and gap values per face of a display mesh, either as
 * binary buffers beside a JSON document or as lists inside it. Small builders prepare the meshes,
 * the ordinal map and a request whose empty buffer specs select the inline form. Measurements go
 * in by metric face and come out by display face through the map, so both an identity map and a
 * shuffled one are used. The last test publishes a good set of files first, then feeds in broken
 * inputs and compares directory snapshots to show that a refused call leaves that output alone.
 */
#include "artifacts/thickness_gap_artifact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "artifacts/test/face_writer_test_support.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

using face_writer_test::messageOf;
using face_writer_test::pathIn;
using face_writer_test::readFloat32s;
using face_writer_test::readText;
using face_writer_test::readUint32s;
using face_writer_test::separateTriangles;
using face_writer_test::snapshot;
namespace fs = std::filesystem;

// The two identities share their first value and differ in the second, so a display identity and a
// metric identity cannot be mistaken for each other. The map built below carries both.
const MeshIdentity kDisplay{4, 10};
const MeshIdentity kMetric{4, 11};

// Maps display face i to metric face i: the ordinals run 0, 1, ..., n - 1. The vector gets its
// length first and is then filled in place.
FaceOrdinalMap identity(std::size_t n) {
  FaceOrdinalMap map{kDisplay, kMetric, std::vector<std::int64_t>(n)};
  std::iota(map.ordinals.begin(), map.ordinals.end(), 0);
  return map;
}

// Pairs the place on disk with the reference that goes into the JSON. The reference starts with
// files/ whatever the temporary directory is, which lets the expected documents be literals.
BufferSpec spec(const fs::path& dir, const char* name) {
  return {pathIn(dir, name), std::string("files/") + name};
}

// A flag left false keeps the default, empty spec, and the publisher then writes that list into
// the JSON. For example (true, true, false, false) buffers both value lists and leaves the
// component ids inline, or absent if their list is empty.
ThicknessGapArtifactRequest request(const fs::path& dir, bool t, bool g, bool ti, bool gi) {
  ThicknessGapArtifactRequest r;
  r.path = pathIn(dir, "thicknessGap.json");
  r.meshRef = "files/acceptedMesh.json";
  if (t) r.thicknesses = spec(dir, "thicknessGap.thickness.f32.bin");
  if (g) r.gaps = spec(dir, "thicknessGap.gap.f32.bin");
  if (ti) r.thicknessComponentIds = spec(dir, "thicknessGap.thicknessComponent.u32.bin");
  if (gi) r.gapComponentIds = spec(dir, "thicknessGap.gapComponent.u32.bin");
  return r;
}

// Stops right before the version number so that a case can insert its own: 3 when both value lists
// are buffers, 2 as soon as one of them is inline.
const char* kHead = "{\"type\":\"triangleBufferWithValue\",\"schemaVersion\":";
const char* kCommon =
    ",\"artifactType\":\"thicknessGap\",\"payloadKind\":\"meshFaceScalars\",\"source\":"
    "\"analysis_mesh\",\"sourceCoordinateSpace\":\"analysis_mesh\",\"coordinateSpace\":"
    "\"viewer_mesh\",\"meshRef\":\"files/acceptedMesh.json\",";

TEST(ThicknessGapArtifact, Documents) {
  const Mesh mesh = separateTriangles(2);
  // The thickness of -1 and the gap of 0 both count as missing: they become NaN in a buffer and
  // the string " " in an inline list, because JSON has no NaN. They sit on different faces, so one
  // list's missing value must not blank the other's.
  const std::vector<double> thickness = {1.5, -1};
  const std::vector<double> gap = {0, 0.1};
  const std::vector<std::uint32_t> thicknessIds = {1, 2};
  // Unlike a gap of 0, a component id of 0 is written out as the number 0.
  const std::vector<std::uint32_t> gapIds = {0, 3};
  // Two faces of three corners with three coordinates give 18 numbers, written out per face
  // without an index list. The block is part of the document when a value list is inline.
  const std::string positions = "\"positions\":[0,0,0,1,0,0,0,1,0,1,0,0,2,0,0,1,1,0]";

  {
    SCOPED_TRACE("all four buffers");
    testing::TempDir dir;
    // With both value lists in buffers the document holds no positions. The count of 2 in each
    // buffer entry is the number of faces.
    publishThicknessGapArtifact(mesh, mesh, kDisplay, kMetric, identity(2), thickness, gap,
                                thicknessIds, gapIds, request(dir.path(), true, true, true, true));
    EXPECT_EQ(readText(dir.path() / "thicknessGap.json"),
              std::string(kHead) + "3" + kCommon +
                  "\"keys\":[\"thicknesses\",\"gaps\",\"thicknessComponentIds\","
                  "\"gapComponentIds\"],\"buffers\":{\"thicknesses\":{\"ref\":"
                  "\"files/thicknessGap.thickness.f32.bin\",\"componentType\":\"float32\","
                  "\"count\":2},\"gaps\":{\"ref\":\"files/thicknessGap.gap.f32.bin\","
                  "\"componentType\":\"float32\",\"count\":2},\"thicknessComponentIds\":{\"ref\":"
                  "\"files/thicknessGap.thicknessComponent.u32.bin\",\"componentType\":\"uint32\","
                  "\"count\":2},\"gapComponentIds\":{\"ref\":"
                  "\"files/thicknessGap.gapComponent.u32.bin\",\"componentType\":\"uint32\","
                  "\"count\":2}}}");
    const std::vector<float> t = readFloat32s(dir.path() / "thicknessGap.thickness.f32.bin");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], 1.5f);
    // NaN compares unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(t[1]));
    const std::vector<float> g = readFloat32s(dir.path() / "thicknessGap.gap.f32.bin");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_TRUE(std::isnan(g[0]));
    // The buffer holds 0.1 rounded to float32, which differs from the double 0.1, hence the float
    // literal.
    EXPECT_EQ(g[1], 0.1f);
    EXPECT_EQ(readUint32s(dir.path() / "thicknessGap.thicknessComponent.u32.bin"), thicknessIds);
    EXPECT_EQ(readUint32s(dir.path() / "thicknessGap.gapComponent.u32.bin"), gapIds);
    // One JSON document and four buffers; a temporary file left behind would raise the number.
    EXPECT_EQ(snapshot(dir.path()).size(), 5u);
  }
  {
    SCOPED_TRACE("only the thicknesses buffer, no component ids");
    testing::TempDir dir;
    // Empty id lists are accepted because no id buffer is requested, and their names then drop out
    // of keys. The inline gaps bring the positions with them.
    publishThicknessGapArtifact(mesh, mesh, kDisplay, kMetric, identity(2), thickness, gap, {}, {},
                                request(dir.path(), true, false, false, false));
    // The keys name gaps although buffers has no entry for it, since keys covers buffered and
    // inline lists alike. The gap prints as 0.100000001, the float32 value of 0.1 to nine
    // significant digits.
    EXPECT_EQ(readText(dir.path() / "thicknessGap.json"),
              std::string(kHead) + "2" + kCommon +
                  "\"keys\":[\"thicknesses\",\"gaps\"],\"buffers\":{\"thicknesses\":{\"ref\":"
                  "\"files/thicknessGap.thickness.f32.bin\",\"componentType\":\"float32\","
                  "\"count\":2}}," +
                  positions + ",\"gaps\":[\" \",0.100000001]}");
    EXPECT_EQ(snapshot(dir.path()).size(), 2u);
  }
  {
    SCOPED_TRACE("everything inline");
    testing::TempDir dir;
    publishThicknessGapArtifact(mesh, mesh, kDisplay, kMetric, identity(2), thickness, gap,
                                thicknessIds, gapIds,
                                request(dir.path(), false, false, false, false));
    EXPECT_EQ(readText(dir.path() / "thicknessGap.json"),
              std::string(kHead) + "2" + kCommon +
                  "\"keys\":[\"thicknesses\",\"gaps\",\"thicknessComponentIds\","
                  "\"gapComponentIds\"]," +
                  positions +
                  ",\"thicknesses\":[1.5,\" \"],\"gaps\":[\" \",0.100000001],"
                  "\"thicknessComponentIds\":[1,2],\"gapComponentIds\":[0,3]}");
  }
  {
    SCOPED_TRACE("value buffers, gap ids inline");
    testing::TempDir dir;
    // The two id lists are optional independently of each other. Inline ids alone neither add
    // positions nor lower the version from 3.
    publishThicknessGapArtifact(mesh, mesh, kDisplay, kMetric, identity(2), thickness, gap, {},
                                gapIds, request(dir.path(), true, true, false, false));
    EXPECT_EQ(readText(dir.path() / "thicknessGap.json"),
              std::string(kHead) + "3" + kCommon +
                  "\"keys\":[\"thicknesses\",\"gaps\",\"gapComponentIds\"],\"buffers\":{"
                  "\"thicknesses\":{\"ref\":\"files/thicknessGap.thickness.f32.bin\","
                  "\"componentType\":\"float32\",\"count\":2},\"gaps\":{\"ref\":"
                  "\"files/thicknessGap.gap.f32.bin\",\"componentType\":\"float32\",\"count\":2}},"
                  "\"gapComponentIds\":[0,3]}");
  }
}

// If ordinals[0] were 17, display face 0 would have to carry thickness 17.5, gap 102.125 and id
// 1017, the values of metric face 17.
TEST(ThicknessGapArtifact, PermutedDisplayMesh) {
  // The display mesh shows metric face ordinals[i] as its face i.
  const std::size_t n = 40;
  const Mesh metric = separateTriangles(n);
  FaceOrdinalMap map = identity(n);
  // The seed makes the run repeatable, but the order std::shuffle produces may differ between
  // standard libraries. The expectations are therefore derived from the map and not written as
  // literals.
  std::mt19937 random(7);
  std::shuffle(map.ordinals.begin(), map.ordinals.end(), random);
  Mesh display = metric;
  for (std::size_t i = 0; i < n; ++i) {
    // The points stay as copied and just the face order changes, so display face i keeps the
    // corners of the metric face it stands for.
    display.faces[i] = metric.faces[static_cast<std::size_t>(map.ordinals[i])];
  }
  std::vector<double> thickness(n);
  std::vector<double> gap(n);
  std::vector<std::uint32_t> ids(n);
  for (std::size_t f = 0; f < n; ++f) {
    // Metric face 5 is the missing one, so the gap in the data has to move with its face as well.
    // The other values differ from face to face and are exact in float32, so a wrong index cannot
    // pass as rounding.
    thickness[f] = f == 5 ? -1.0 : 0.5 + static_cast<double>(f);
    gap[f] = 100.0 + static_cast<double>(f) / 8;
    ids[f] = static_cast<std::uint32_t>(1000 + f);
  }
  std::vector<float> wantThickness(n);
  std::vector<float> wantGap(n);
  std::vector<std::uint32_t> wantIds(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t f = static_cast<std::size_t>(map.ordinals[i]);
    wantThickness[i] =
        f == 5 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(thickness[f]);
    wantGap[i] = static_cast<float>(gap[f]);
    wantIds[i] = ids[f];
  }

  testing::TempDir dir;
  publishThicknessGapArtifact(display, metric, kDisplay, kMetric, map, thickness, gap, ids, ids,
                              request(dir.path(), true, true, true, false));
  const std::vector<float> t = readFloat32s(dir.path() / "thicknessGap.thickness.f32.bin");
  ASSERT_EQ(t.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // The missing thickness is tested apart because a comparison of whole vectors would fail on
    // NaN. The gap list has no missing value and can be compared in one step below.
    if (map.ordinals[i] == 5) {
      EXPECT_TRUE(std::isnan(t[i]));
    } else {
      EXPECT_EQ(t[i], wantThickness[i]);
    }
  }
  EXPECT_EQ(readFloat32s(dir.path() / "thicknessGap.gap.f32.bin"), wantGap);
  EXPECT_EQ(readUint32s(dir.path() / "thicknessGap.thicknessComponent.u32.bin"), wantIds);

  // The inline form holds the same values in the same order, after the display positions.
  publishThicknessGapArtifact(display, metric, kDisplay, kMetric, map, thickness, gap, ids, ids,
                              request(dir.path(), false, false, false, false));
  // The expected tail is built with the list helpers, so this part tests order and face selection;
  // the exact number text is pinned by the literals in the Documents test.
  std::ostringstream want = newArtifactStream();
  want << ",\"positions\":[";
  writePositionList(want, display);
  want << "],\"thicknesses\":[";
  writeFloat32List(want, wantThickness);
  want << "],\"gaps\":[";
  writeFloat32List(want, wantGap);
  want << "],\"thicknessComponentIds\":[";
  writeUint32List(want, wantIds);
  want << "],\"gapComponentIds\":[";
  writeUint32List(want, wantIds);
  want << "]}";
  const std::string text = readText(dir.path() / "thicknessGap.json");
  // The sizes are unsigned: a text shorter than the tail would make the subtraction below wrap
  // round and substr throw.
  ASSERT_GE(text.size(), want.str().size());
  EXPECT_EQ(text.substr(text.size() - want.str().size()), want.str());
}

TEST(ThicknessGapArtifact, FailuresTouchNothing) {
  // A valid set for three faces. Each case breaks a fresh copy, so faults do not add up. The
  // request has no value yet because its paths need the temporary directory.
  struct Inputs {
    Mesh display = separateTriangles(3);
    Mesh metric = separateTriangles(3);
    MeshIdentity displayIdentity = kDisplay;
    FaceOrdinalMap map = identity(3);
    std::vector<double> thickness = {1, 2, 3};
    std::vector<double> gap = {1, 2, 3};
    std::vector<std::uint32_t> thicknessIds = {1, 1, 2};
    std::vector<std::uint32_t> gapIds = {0, 1, 1};
    ThicknessGapArtifactRequest request;
  };
  // Where a case breaks two inputs with different messages, the expected one belongs to the check
  // that must run first, so the table fixes the order of the checks too.
  struct Case {
    const char* name;  // the column of the fault: mesh, map, request, buffer spec, counts, float32
    std::function<void(Inputs&)> fault;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"mesh: display mesh before everything",
       [nan](Inputs& in) {
         in.display.points[0].x = nan;
         in.request.path.clear();
       },
       "artifact mesh has non-finite point"},
      {"map: count", [](Inputs& in) { in.map.ordinals.pop_back(); },
       "artifact face ordinal count does not match display and metric meshes"},
      {"map: stale identity before the request",
       [](Inputs& in) {
         // The map still carries kDisplay, which is {4, 10}, so a first value of 3 no longer
         // matches.
         in.displayIdentity = {3, 10};
         in.request.meshRef.clear();
       },
       "artifact face ordinal map has stale mesh identity"},
      {"map: not a permutation",
       [](Inputs& in) {
         // The length is right and the ordinals are in range, but 0 occurs twice and 2 is missing.
         in.map.ordinals = {0, 0, 1};
       },
       "artifact face ordinal map is not a permutation"},
      {"request: empty meshRef before buffer specs",
       [](Inputs& in) {
         in.request.meshRef.clear();
         in.request.gaps.ref.clear();
       },
       "thicknessGap artifact requires meshRef and path"},
      {"request: empty path", [](Inputs& in) { in.request.path.clear(); },
       "thicknessGap artifact requires meshRef and path"},
      {"buffer spec: thicknesses first",
       [](Inputs& in) {
         in.request.thicknesses.path.clear();
         in.request.gaps.ref.clear();
       },
       "thicknesses binary path/ref pair is invalid"},
      {"buffer spec: gaps", [](Inputs& in) { in.request.gaps.ref.clear(); },
       "gaps binary path/ref pair is invalid"},
      {"buffer spec: thickness component ids",
       [](Inputs& in) { in.request.thicknessComponentIds.ref.clear(); },
       "thickness component ids binary path/ref pair is invalid"},
      {"buffer spec: gap component ids before counts",
       [](Inputs& in) {
         in.request.gapComponentIds.path.clear();
         in.thickness.pop_back();
       },
       "gap component ids binary path/ref pair is invalid"},
      {"counts: short gap list before a missing component list",
       [](Inputs& in) {
         in.gap.pop_back();
         in.thicknessIds.clear();
       },
       "thicknessGap metric count does not match face ordinal map"},
      {"counts: long thickness list", [](Inputs& in) { in.thickness.push_back(4); },
       "thicknessGap metric count does not match face ordinal map"},
      {"counts: n - 1 component ids without a component buffer",
       [](Inputs& in) {
         // Without its spec the id list goes inline, where the count rule holds too: two ids for
         // three faces are refused. A completely empty list would pass as no ids.
         in.request.gapComponentIds = {};
         in.gapIds.pop_back();
       },
       "thicknessGap metric count does not match face ordinal map"},
      {"counts: component buffer without values, thickness first",
       [](Inputs& in) {
         // An empty list means that there are no ids, which contradicts the request for an id
         // buffer.
         in.thicknessIds.clear();
         in.gapIds.clear();
       },
       "thicknessGap component buffer has no component values"},
      {"counts: gap component buffer without values", [](Inputs& in) { in.gapIds.clear(); },
       "thicknessGap component buffer has no component values"},
      {"float32: thickness beyond range", [](Inputs& in) { in.thickness[1] = 1e39; },
       "artifact float32 value is non-finite or overflows"},
      {"float32: NaN gap", [nan](Inputs& in) { in.gap[2] = nan; },
       "artifact float32 value is non-finite or overflows"},
      {"float32: inline display coordinate",
       [](Inputs& in) {
         // 1e39 is a finite double, so the mesh check lets it pass; it fails when narrowed to
         // float32, whose largest value is about 3.4e38. Coordinates are written along with an
         // inline value list, which is why the gaps spec is emptied below.
         in.display.points[4].y = 1e39;
         in.metric.points[4].y = 1e39;
         in.request.gaps = {};
       },
       "artifact float32 value is non-finite or overflows"},
  };
  testing::TempDir dir;
  {
    // A successful publish comes first so that the refusals run against existing output and not
    // against an empty directory.
    Inputs in;
    publishThicknessGapArtifact(in.display, in.metric, kDisplay, kMetric, in.map, in.thickness,
                                in.gap, in.thicknessIds, in.gapIds,
                                request(dir.path(), true, true, true, true));
  }
  const auto before = snapshot(dir.path());
  ASSERT_EQ(before.size(), 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in;
    // These are the paths of the first publish, so a write that started too early would hit those
    // files.
    in.request = request(dir.path(), true, true, true, true);
    c.fault(in);
    EXPECT_EQ(messageOf([&] {
                publishThicknessGapArtifact(in.display, in.metric, in.displayIdentity, kMetric,
                                            in.map, in.thickness, in.gap, in.thicknessIds,
                                            in.gapIds, in.request);
              }),
              c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

}  // namespace
}  // namespace veltis
