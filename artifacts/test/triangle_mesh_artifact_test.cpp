/*
 * Checks two writers of triangle meshes: a JSON document with its corner positions inline or in a
 * float32 buffer, and a binary STL copy. Hand-made meshes pin the documents, the order of the
 * checks and the size limits. For the binary forms the file holds two reference writers that build
 * the expected bytes one value at a time. Generated meshes with awkward coordinates then go
 * through both the real writers and the references, and the bytes must agree.
 */
#include "artifacts/triangle_mesh_artifact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "artifacts/stl_artifact.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) { return testing::readFileBytes(p); }

// Returns an empty string when nothing is thrown, which the tables and the generated test below
// use to mean success.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The scale sets the length of both legs, so the unnormalised normal is (0, 0, scale * scale): 4
// for a scale of 2.
Mesh oneTriangle(double scale = 1.0) {
  Mesh m;
  m.points = {{0, 0, 0}, {scale, 0, 0}, {0, scale, 0}};
  m.faces = {{0, 1, 2}};
  return m;
}

// A strip of n faces over n + 2 points.
Mesh strip(std::size_t n) {
  Mesh m;
  m.points.reserve(n + 2);
  for (std::size_t i = 0; i < n + 2; ++i) {
    // The integer division is intended: the points run (0, 0), (0, 1), (1, 0), (1, 1), (2, 0), so
    // three in a row form a triangle.
    m.points.push_back({static_cast<double>(i / 2), static_cast<double>(i % 2), 0});
  }
  m.faces.reserve(n);
  // The last face uses point n + 1, the last of the n + 2 points.
  for (std::uint64_t i = 0; i < n; ++i) m.faces.push_back({i, i + 1, i + 2});
  return m;
}

TriangleMeshArtifactRequest request(const fs::path& dir, bool buffered) {
  TriangleMeshArtifactRequest r;
  r.path = (dir / "analysisMesh.json").u8string();
  r.artifactType = "analysisMesh";
  r.source = "analysis_mesh";
  r.coordinateSpace = "viewer_mesh";
  // Left empty, the spec selects the inline form with schemaVersion 1; a full path and reference
  // select the buffer with version 2.
  if (buffered)
    r.positions = {(dir / "analysisMesh.positions.bin").u8string(),
                   "files/analysisMesh.positions.bin"};
  return r;
}

TEST(TriangleMeshArtifact, Documents) {
  testing::TempDir dir;
  // 0.1 is not exact in float32, so the literal below also pins the nine digits used for inline
  // numbers.
  const Mesh mesh = oneTriangle(0.1);
  publishTriangleMeshArtifact(mesh, request(dir.path(), false));
  EXPECT_EQ(readAll(dir.path() / "analysisMesh.json"),
            "{\"schemaVersion\":1,\"artifactType\":\"analysisMesh\",\"payloadKind\":"
            "\"triangleMesh\",\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":"
            "\"analysis_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"positions\":"
            "[0,0,0,0.100000001,0,0,0,0.100000001,0]}");

  const Mesh twelve = strip(12);
  // 12 faces with 9 coordinates give the count of 108, and at 4 bytes each the 432 bytes checked
  // below. The document of the first publish is replaced.
  publishTriangleMeshArtifact(twelve, request(dir.path(), true));
  EXPECT_EQ(readAll(dir.path() / "analysisMesh.json"),
            "{\"schemaVersion\":2,\"artifactType\":\"analysisMesh\",\"payloadKind\":"
            "\"triangleMesh\",\"source\":\"analysis_mesh\",\"sourceCoordinateSpace\":"
            "\"analysis_mesh\",\"coordinateSpace\":\"viewer_mesh\",\"buffers\":{\"positions\":"
            "{\"ref\":\"files/analysisMesh.positions.bin\",\"componentType\":\"float32\","
            "\"count\":108}}}");
  EXPECT_EQ(fs::file_size(dir.path() / "analysisMesh.positions.bin"), 432u);
}

TEST(TriangleMeshArtifact, ChecksInOrder) {
  testing::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(Mesh&, TriangleMeshArtifactRequest&)> edit;
    const char* message;
  };
  // Except for the second case, which breaks two things to fix the order of the checks, a row
  // breaks one thing in a mesh and request that would otherwise be written.
  const Case cases[] = {
      {"no faces", [](Mesh& m, TriangleMeshArtifactRequest&) { m.faces.clear(); },
       "artifact mesh is empty"},
      {"non-finite point before a bad index",
       [nan](Mesh& m, TriangleMeshArtifactRequest&) {
         // The point check has to come before the index check, although the face set below is out
         // of range too.
         m.points[1].y = nan;
         m.faces[0].c = 3;
       },
       "artifact mesh has non-finite point"},
      {"index equal to the point count",
       [](Mesh& m, TriangleMeshArtifactRequest&) { m.faces[0].c = 3; },
       "artifact mesh face index out of range"},
      {"half a buffer spec",
       [](Mesh&, TriangleMeshArtifactRequest& r) { r.positions.ref = "files/x.bin"; },
       "positions binary path/ref pair is invalid"},
      {"empty coordinate space",
       [](Mesh&, TriangleMeshArtifactRequest& r) { r.coordinateSpace.clear(); },
       "triangle mesh artifact metadata is incomplete"},
      {"type in another case",
       [](Mesh&, TriangleMeshArtifactRequest& r) { r.artifactType = "AcceptedMesh"; },
       "unsupported triangle mesh artifact type"},
      {"accepted mesh with the analysis source",
       [](Mesh&, TriangleMeshArtifactRequest& r) { r.artifactType = "acceptedMesh"; },
       "triangle mesh artifact coordinate contract is invalid"},
      {"finite but beyond float32",
       [](Mesh& m, TriangleMeshArtifactRequest&) { m.points[2].x = 1e39; },
       "artifact float32 value is non-finite or overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh mesh = oneTriangle();
    TriangleMeshArtifactRequest r = request(dir.path(), false);
    c.edit(mesh, r);
    EXPECT_EQ(messageOf([&] { publishTriangleMeshArtifact(mesh, r); }), c.message);
    // The directory is shared by the cases, which works because a refused publish leaves nothing
    // in it.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }

  // Exactly two million faces are still accepted; the limit is inclusive.
  Mesh limit = strip(2000000);
  EXPECT_NO_THROW(checkArtifactMesh(limit));
  limit.faces.push_back({0, 1, 2});
  // With one face too many and a non-finite point, the limit has to be reported: it is checked
  // before the points are looked at.
  limit.points[0].x = nan;
  EXPECT_EQ(messageOf([&] { checkArtifactMesh(limit); }), "artifact mesh face limit exceeded");
}

TEST(TriangleMeshArtifact, OversizedBufferWritesNothing) {
  testing::TempDir dir;
  // A face takes 36 bytes, so 932,067 faces fill 33,554,412 bytes of the 33,554,432 in 32 MiB. The
  // 20 bytes left cannot hold another face.
  const Mesh fits = strip(932067);
  publishTriangleMeshArtifact(fits, request(dir.path(), true));
  EXPECT_EQ(fs::file_size(dir.path() / "analysisMesh.positions.bin"), 33554412u);

  // A separate directory, since the first one already holds the files of the mesh that fits.
  testing::TempDir other;
  const Mesh over = strip(932068);
  EXPECT_THROW(publishTriangleMeshArtifact(over, request(other.path(), true)),
               ArtifactTooLargeError);
  EXPECT_TRUE(fs::is_empty(other.path()));
}

TEST(StlArtifact, Copies) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "acceptedMesh.stl").u8string();
  publishStlArtifact(oneTriangle(), path);
  std::string bytes = readAll(path);
  // 80 bytes of header, 4 for the face count and 50 for the one face.
  ASSERT_EQ(bytes.size(), 134u);
  EXPECT_EQ(bytes.substr(0, 80), std::string(80, '\0'));
  // The length is passed because the text contains zero bytes, at which a plain C string would
  // end.
  EXPECT_EQ(bytes.substr(80, 4), std::string("\x01\x00\x00\x00", 4));
  // The normal (0, 0, 1) of the unit triangle: two zero floats and 1.0, which is 0x3f800000 with
  // its low byte first.
  EXPECT_EQ(bytes.substr(84, 12), std::string("\0\0\0\0\0\0\0\0\x00\x00\x80\x3f", 12));
  EXPECT_EQ(bytes.substr(132, 2), std::string("\0\0", 2));

  // Publishes over the existing file. The checks for .tmp and .bak then show that replacing it
  // leaves no helper files behind.
  publishStlArtifact(oneTriangle(2.0), path);
  bytes = readAll(path);
  EXPECT_EQ(bytes.substr(92, 4), std::string("\x00\x00\x80\x40", 4));  // normal z = 4
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".tmp")));
  EXPECT_FALSE(fs::exists(fs::u8path(path + ".bak")));

  const std::string refused = (dir.path() / "huge.stl").u8string();
  // The coordinates of 1e20 fit in float32, but the normal is their product, 1e40, and does not.
  EXPECT_EQ(messageOf([&] { publishStlArtifact(oneTriangle(1e20), refused); }),
            "artifact float32 value is non-finite or overflows");
  EXPECT_FALSE(fs::exists(fs::u8path(refused)));
  EXPECT_EQ(messageOf([&] { publishStlArtifact(oneTriangle(), ""); }),
            "STL artifact path or triangle count is invalid");
  EXPECT_EQ(messageOf([&] { publishStlArtifact(Mesh{}, path); }), "artifact mesh is empty");
}

// The file the copy's layout describes, built here from its table: zero header, the face count,
// and per face the unnormalised normal (p1 - p0) x (p2 - p0), the corners in face order and a zero
// attribute, every value a little-endian float32.
std::string referenceStl(const Mesh& mesh) {
  std::string bytes(80, '\0');
  // Shifts the bytes out one by one, low byte first, so the result does not depend on the byte
  // order of the host.
  const auto put32 = [&](std::uint32_t bits) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
  };
  const auto putFloat = [&](double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put32(bits);
  };
  put32(static_cast<std::uint32_t>(mesh.faces.size()));
  for (const Face& face : mesh.faces) {
    const Point3& p0 = mesh.points[static_cast<std::size_t>(face.a)];
    const Point3& p1 = mesh.points[static_cast<std::size_t>(face.b)];
    const Point3& p2 = mesh.points[static_cast<std::size_t>(face.c)];
    // The edges and the cross product are computed in double and narrowed at the end. Narrowing
    // the corners first could change the last bit of the normal.
    const double u[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double v[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    putFloat(u[1] * v[2] - u[2] * v[1]);
    putFloat(u[2] * v[0] - u[0] * v[2]);
    putFloat(u[0] * v[1] - u[1] * v[0]);
    for (const Point3* p : {&p0, &p1, &p2}) {
      putFloat(p->x);
      putFloat(p->y);
      putFloat(p->z);
    }
    bytes.append(2, '\0');
  }
  return bytes;
}

TEST(StlArtifact, CopiesMatchTheLayoutAndRefuseValuesOutsideFloat32) {
  struct Case {
    const char* name;
    Mesh mesh;
    const char* error;  // empty: the copy is written
  };
  Mesh corners;  // corners listed out of point order, values that round in float32
  // No face uses the points in ascending order, so a writer that sorted or renumbered the corners
  // would be noticed.
  corners.points = {{0.1, 0.2, 0.3}, {-1.25, 7.5, 2.0 / 3.0}, {1e-3, -4.0, 9.0}, {5, 5, 5}};
  corners.faces = {{2, 0, 1}, {3, 1, 0}};
  Mesh collinear;
  // The edges are (1, 1, 1) and (3, 3, 3), so each component of the normal is 3 - 3 = 0.
  collinear.points = {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}};
  collinear.faces = {{0, 1, 2}};
  Mesh tooLarge = oneTriangle();
  tooLarge.points[1].y = 1e39;
  // Unlike tooLarge, its coordinates are in range and just the normal is not.
  Mesh normalTooLarge = oneTriangle(1e20);
  const Case cases[] = {
      {"corners in face order", corners, ""},
      {"collinear corners keep their face with a zero normal", collinear, ""},
      {"a coordinate of 1e39", tooLarge, "artifact float32 value is non-finite or overflows"},
      {"a normal above the float32 range", normalTooLarge,
       "artifact float32 value is non-finite or overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = (dir.path() / "analysisMesh.stl").u8string();
    EXPECT_EQ(messageOf([&] { publishStlArtifact(c.mesh, path); }), c.error);
    if (*c.error != '\0') {
      EXPECT_TRUE(fs::is_empty(dir.path()));
      // Stops before the reference is built: converting an out-of-range double to float is
      // undefined in C++, so referenceStl must be given only meshes that fit.
      continue;
    }
    const std::string bytes = readAll(path);
    const std::string expected = referenceStl(c.mesh);
    ASSERT_EQ(bytes.size(), 84 + 50 * c.mesh.faces.size());
    // Compared ahead of the whole file so that a wrong corner order is reported by itself. The 36
    // bytes follow the 84 bytes of header and count and the 12 bytes of normal.
    EXPECT_EQ(bytes.substr(96, 36), expected.substr(96, 36));  // the first face's corners
    EXPECT_EQ(bytes, expected);
  }
  // The zero normal of collinear corners is written as zeros, the face kept.
  testing::TempDir dir;
  const std::string path = (dir.path() / "acceptedMesh.stl").u8string();
  publishStlArtifact(collinear, path);
  EXPECT_EQ(readAll(path).substr(84, 12), std::string(12, '\0'));
}

// The positions buffer as its layout describes it: each face's three corners, little-endian
// float32.
std::string referencePositions(const Mesh& mesh) {
  // No header, no count and no normals: 36 bytes per face, with shared points repeated for every
  // face that uses them.
  std::string bytes;
  for (const Face& face : mesh.faces) {
    for (int corner = 0; corner < 3; ++corner) {
      const Point3& p = mesh.points[static_cast<std::size_t>(face[corner])];
      for (const double value : {p.x, p.y, p.z}) {
        const float f = static_cast<float>(value);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xffu));
      }
    }
  }
  return bytes;
}

// Random faces over points whose coordinates are drawn from the awkward values of the float32
// conversion: both zeros, double subnormals that flush to a signed zero, float32 subnormals, ties
// halfway between two floats, the largest float32 and values that round up to it, and ordinary
// values over many exponents. `flatHuge` puts every point at x = the largest float32, so that the
// normals stay finite while every corner carries it.
Mesh generatedMesh(std::size_t faceCount, std::uint64_t seed, bool flatHuge) {
  // A small generator of its own gives the same meshes on every platform, which the distributions
  // of the standard library do not promise.
  std::uint64_t state = seed;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, and the modulo operations below
    // would depend on them, so they are dropped.
    return state >> 11;
  };
  const double largest = 3.4028234663852886e38;
  // 1 + 2^-24 lies halfway between two floats and rounds to the even one, 1; 1 + 3 * 2^-24 is
  // halfway too and rounds up to 1 + 2^-22. The double just below the largest float32 rounds up to
  // it.
  const double pool[] = {0.0,
                         -0.0,
                         1e-310,
                         -1e-310,
                         1.401298464324817e-45,
                         -2.350988701644575e-38,
                         1.0 + std::ldexp(1.0, -24),
                         -(1.0 + 3 * std::ldexp(1.0, -24)),
                         largest,
                         -largest,
                         std::nextafter(largest, 0.0),
                         0.1,
                         -7.25};
  const auto coordinate = [&] {
    // About one coordinate in three comes from the pool.
    if (next() % 3 == 0) return pool[next() % std::size(pool)];
    // The mantissa lies in [0.5, 1.5) and the exponent in -40 to 9, so these values stay below 768
    // in magnitude.
    const double mantissa = static_cast<double>(next() % 1000000) / 1000000.0 + 0.5;
    const int exponent = static_cast<int>(next() % 50) - 40;
    return (next() % 2 ? -1.0 : 1.0) * std::ldexp(mantissa, exponent);
  };
  const auto small = [&] {
    // The cast to a signed type comes before the subtraction; in unsigned arithmetic 0 - 1000
    // would wrap round. The results are multiples of 1/64 from -15.625 to 15.625 and exact in
    // float32.
    return static_cast<double>(static_cast<std::int64_t>(next() % 2001) - 1000) / 64.0;
  };
  Mesh m;
  const std::size_t pointCount = faceCount + 3;
  for (std::size_t i = 0; i < pointCount; ++i) {
    if (flatHuge) {
      // With the same x everywhere the x edges are 0, so the large value cancels out of the normal
      // and stays in the corners.
      m.points.push_back({largest, small(), small()});
    } else {
      // Ordinary corners keep the normals in range: huge values only on a point's own line.
      const double c = coordinate();
      const bool huge = std::fabs(c) > 1e18;
      // Elements of a braced list are evaluated from left to right, so y is drawn before z and a
      // seed gives the same mesh everywhere. These two draws may be huge themselves; normalFits
      // below turns away faces whose normal cannot carry that.
      m.points.push_back({c, huge ? 0.0 : coordinate(), huge ? 0.0 : coordinate()});
    }
  }
  // Faces whose normal would leave float32 (two huge edges) are drawn again: the writers refuse
  // those, which the table above covers.
  const auto normalFits = [&](const Face& face) {
    const Point3& p0 = m.points[static_cast<std::size_t>(face.a)];
    const Point3& p1 = m.points[static_cast<std::size_t>(face.b)];
    const Point3& p2 = m.points[static_cast<std::size_t>(face.c)];
    const double u[3] = {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const double v[3] = {p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    for (const double n :
         {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]}) {
      // Written as a negated comparison so that NaN would be turned away as well.
      if (!(std::fabs(n) <= largest)) return false;
    }
    return true;
  };
  // Ends after finite draws with practical certainty, because a face that repeats one point three
  // times has a zero normal and fits. Such degenerate faces are kept.
  while (m.faces.size() < faceCount) {
    const Face face{next() % pointCount, next() % pointCount, next() % pointCount};
    if (normalFits(face)) m.faces.push_back(face);
  }
  return m;
}

// The run-buffered writers against value-by-value references, over face counts on both sides of
// the writers' runs and the 131,072-byte block.
TEST(StlArtifact, GeneratedMeshesMatchTheReferenceWriters) {
  // Records of 50 bytes put 2621 faces at 131,050 bytes and 2622 at 131,100, on either side of the
  // block size. For positions of 36 bytes per face, 3641 faces reach 131,076, just past it.
  const std::size_t faceCounts[] = {1,    511,  512,  513,  1023, 1024,
                                    1025, 2621, 2622, 3641, 3642, 9000};
  // Advances with every mesh, so no two combinations share a seed. The trace names the combination
  // that failed.
  std::uint64_t seed = 1;
  for (const std::size_t faces : faceCounts) {
    for (const bool flatHuge : {false, true}) {
      SCOPED_TRACE(std::to_string(faces) + (flatHuge ? " flat huge" : " mixed"));
      const Mesh mesh = generatedMesh(faces, seed++, flatHuge);
      testing::TempDir dir;
      const std::string stlPath = (dir.path() / "analysisMesh.stl").u8string();
      // Comparing with an empty string prints the writer's message if it refuses the mesh, and the
      // assertion stops before a missing file is read.
      ASSERT_EQ(messageOf([&] { publishStlArtifact(mesh, stlPath); }), "");
      EXPECT_EQ(readAll(stlPath), referenceStl(mesh));
      // The same mesh goes through the buffered JSON writer, which stores corners without normals,
      // so both binary layouts face the same awkward values.
      publishTriangleMeshArtifact(mesh, request(dir.path(), true));
      EXPECT_EQ(readAll(dir.path() / "analysisMesh.positions.bin"), referencePositions(mesh));
    }
  }
}

}  // namespace
}  // namespace veltis
