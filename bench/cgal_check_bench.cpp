// The other side of the whole-mesh check comparison: CGAL reads an STL file into a surface mesh
// and answers whether it is closed, its volume, its connected components and whether it
// intersects itself. Built only where CMake finds CGAL (it is no dependency of the programs).
//   veltis_cgal_check_bench FILE [REPEATS]
// Prints one line: points, faces, the best in-process time of REPEATS runs (default 1) of read
// plus the four checks, and their answers. Exit 1 when the file cannot be read into a mesh.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/IO/STL.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

struct Result {
  bool ok = false;
  std::size_t points = 0;
  std::size_t faces = 0;
  bool closed = false;
  double volume = 0.0;
  std::size_t components = 0;
  bool selfIntersects = false;
};

Result check(const std::string& path) {
  Result result;
  std::vector<Kernel::Point_3> points;
  std::vector<std::array<std::size_t, 3>> triangles;
  if (!CGAL::IO::read_STL(path, points, triangles)) return result;
  PMP::orient_polygon_soup(points, triangles);
  SurfaceMesh mesh;
  PMP::polygon_soup_to_polygon_mesh(points, triangles, mesh);
  if (mesh.is_empty()) return result;
  result.points = mesh.number_of_vertices();
  result.faces = mesh.number_of_faces();
  result.closed = CGAL::is_closed(mesh);
  if (result.closed) result.volume = PMP::volume(mesh);
  auto componentMap =
      mesh.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:component").first;
  result.components = PMP::connected_components(mesh, componentMap);
  result.selfIntersects = PMP::does_self_intersect(mesh);
  result.ok = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: veltis_cgal_check_bench FILE [REPEATS]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::atoi(argv[2]) : 1;
  Result result;
  double best = -1.0;
  for (int run = 0; run < (repeats > 0 ? repeats : 1); ++run) {
    const auto start = std::chrono::steady_clock::now();
    result = check(argv[1]);
    const auto stop = std::chrono::steady_clock::now();
    if (!result.ok) {
      std::fprintf(stderr, "cannot read %s into a surface mesh\n", argv[1]);
      return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
    if (best < 0.0 || ms < best) best = ms;
  }
  std::printf(
      "points %zu faces %zu ms %.3f closed %d volume %.6f components %zu "
      "selfIntersects %d\n",
      result.points, result.faces, best, result.closed ? 1 : 0, result.volume, result.components,
      result.selfIntersects ? 1 : 0);
  return 0;
}
