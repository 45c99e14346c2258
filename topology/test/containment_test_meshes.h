#pragma once
// Meshes and topology helpers shared by the containment, material-body and scan tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "testing/mesh_fixtures.h"
#include "topology/face_geometry_table.h"
#include "topology/mesh_topology.h"

namespace veltis::containment_test {

inline MeshTopology topologyOf(const Mesh& mesh, std::int32_t budget = 256) {
  StageOutcome outcome;
  FaceGeometryTable table;
  EXPECT_TRUE(buildFaceGeometryTable(outcome, mesh.points, mesh.faces, table).ok);
  MeshTopology topology;
  (void)computeMeshTopology(outcome, mesh.points, mesh.faces, table, topology, budget);
  EXPECT_TRUE(outcome.ok) << outcome.message;
  return topology;
}

// Cubes centred on the origin with half-sizes count + 1, count, ..., 2 mm, each nested in the
// one before.
inline Mesh concentricCubes(std::uint32_t count) {
  Mesh mesh;
  for (std::uint32_t n = 0; n < count; ++n) {
    const double h = static_cast<double>(count + 1 - n);
    testing::appendMesh(mesh, testing::boxMesh({-h, -h, -h}, {h, h, h}));
  }
  return mesh;
}

// The cube [0, size]^3 whose six sides are k x k grids of cells, two triangles per cell, welded
// and wound outward: 12 k^2 faces.
inline Mesh gridCubeMesh(std::uint32_t k, double size) {
  Mesh mesh;
  const std::uint64_t side = k + 1;
  std::vector<std::uint64_t> index(side * side * side, ~std::uint64_t{0});
  auto point = [&](std::uint64_t i, std::uint64_t j, std::uint64_t l) {
    std::uint64_t& slot = index[(i * side + j) * side + l];
    if (slot == ~std::uint64_t{0}) {
      slot = mesh.points.size();
      mesh.points.push_back({size * static_cast<double>(i) / k, size * static_cast<double>(j) / k,
                             size * static_cast<double>(l) / k});
    }
    return slot;
  };
  for (int axis = 0; axis < 3; ++axis) {
    for (const std::uint64_t level : {std::uint64_t{0}, std::uint64_t{k}}) {
      // (b, c) cyclic after `axis` gives the normal +axis; swapped on the lower side.
      int b = (axis + 1) % 3;
      int c = (axis + 2) % 3;
      if (level == 0) std::swap(b, c);
      for (std::uint64_t u = 0; u < k; ++u) {
        for (std::uint64_t v = 0; v < k; ++v) {
          auto at = [&](std::uint64_t du, std::uint64_t dv) {
            std::uint64_t coord[3];
            coord[axis] = level;
            coord[b] = u + du;
            coord[c] = v + dv;
            return point(coord[0], coord[1], coord[2]);
          };
          const std::uint64_t p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
          mesh.faces.push_back({p00, p10, p11});
          mesh.faces.push_back({p00, p11, p01});
        }
      }
    }
  }
  return mesh;
}

// A closed UV sphere whose ring points are moved by up to `amplitude` x radius on each axis at
// random, so that a large amplitude folds it through itself.
inline Mesh noisySphere(std::uint32_t rings, std::uint32_t segments, double radius,
                        double amplitude, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-amplitude, amplitude);
  const double pi = std::acos(-1.0);
  Mesh mesh;
  mesh.points.push_back({0, 0, radius});
  for (std::uint32_t r = 1; r <= rings; ++r) {
    const double theta = pi * r / (rings + 1);
    for (std::uint32_t s = 0; s < segments; ++s) {
      const double phi = 2 * pi * s / segments;
      const double dx = radius * noise(random);
      const double dy = radius * noise(random);
      const double dz = radius * noise(random);
      mesh.points.push_back({radius * std::sin(theta) * std::cos(phi) + dx,
                             radius * std::sin(theta) * std::sin(phi) + dy,
                             radius * std::cos(theta) + dz});
    }
  }
  mesh.points.push_back({0, 0, -radius});
  const std::uint64_t south = mesh.points.size() - 1;
  auto ring = [&](std::uint32_t r, std::uint32_t s) {
    return 1 + static_cast<std::uint64_t>(r - 1) * segments + (s % segments);
  };
  for (std::uint32_t s = 0; s < segments; ++s)
    mesh.faces.push_back({0, ring(1, s), ring(1, s + 1)});
  for (std::uint32_t r = 1; r < rings; ++r) {
    for (std::uint32_t s = 0; s < segments; ++s) {
      mesh.faces.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
      mesh.faces.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
    }
  }
  for (std::uint32_t s = 0; s < segments; ++s) {
    mesh.faces.push_back({south, ring(rings, s + 1), ring(rings, s)});
  }
  return mesh;
}

}  // namespace veltis::containment_test
