/*
 * Decides nesting by casting fixed rays from the vertices of one shell at the faces of the other.
 * decideShellNesting tries both orientations; each filters by box, then lets classifyPointInShell
 * judge vertex after vertex and records a container only when the conclusive vertices agree. Doubt
 * is passed upward: an ambiguous ray is ignored, a vertex without two agreeing rays is skipped,
 * and a shell without a conclusive vertex fails the check. The containment record carries the
 * inspection budget across all these calls.
 */
#include "topology/shell_nesting.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "mesh/types/extended.h"
#include "mesh/types/vec3.h"

namespace veltis {

// The printed digits are the contract: both builds cast exactly these rays.
const std::array<Point3, 5> kPointInShellRayDirections = {{
    {0.329292779969071, 0.548821299948451, 0.768349819927832},
    {0.811107105653813, 0.324442842261525, 0.486664263392288},
    {-0.436435780471985, 0.87287156094397, 0.218217890235992},
    {0.267261241912424, -0.534522483824849, 0.801783725737273},
    {-0.666666666666667, -0.333333333333333, 0.666666666666667},
}};

namespace {

// Bounds that coincide count as within, so two identical boxes lie within each other. The negated
// form makes a NaN bound answer false.
bool boxWithin(const Box& inner, const Box& container) {
  for (int axis = 0; axis < 3; ++axis) {
    if (!(container.min[axis] <= inner.min[axis] && inner.max[axis] <= container.max[axis])) {
      return false;
    }
  }
  return true;
}

// The inner shell's box lies inside the container's with a relative margin on every side, so a
// conclusive first vertex may settle the orientation alone.
bool strictlyInsideWithMargin(const Box& inner, const Box& container) {
  // The margin scales with the larger box: with a largest extent of 100 it is 1e-10.
  const double eps = 1e-12 * std::max(inner.maxExtent(), container.maxExtent());
  for (int axis = 0; axis < 3; ++axis) {
    if (!(container.min[axis] < inner.min[axis] - eps &&
          container.max[axis] > inner.max[axis] + eps)) {
      return false;
    }
  }
  return true;
}

// Lists each vertex of the shell once in ascending index order, so the first sample does not
// depend on the order of the faces. The 12 triangles of a cube give 36 entries and 8 samples.
std::vector<std::uint64_t> sampleVertices(const Mesh& mesh, const ShellComponent& shell) {
  std::vector<std::uint64_t> vertices;
  vertices.reserve(shell.faces.size() * 3);
  for (const std::uint32_t f : shell.faces) {
    const Face& face = mesh.faces[f];
    vertices.push_back(face.a);
    vertices.push_back(face.b);
    vertices.push_back(face.c);
  }
  std::sort(vertices.begin(), vertices.end());
  vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
  return vertices;
}

// One orientation: is `inner` inside `container`?
ShellNestingResult decideOrientation(StrictShellContainment& containment, const Mesh& mesh,
                                     const std::vector<ShellComponent>& components,
                                     const std::vector<Box>& componentBoxes, std::uint64_t inner,
                                     std::uint64_t container, bool contact) {
  const Box& innerBox = componentBoxes[static_cast<std::size_t>(inner)];
  const Box& containerBox = componentBoxes[static_cast<std::size_t>(container)];
  const bool within = boxWithin(innerBox, containerBox);
  // Without contact, a box that sticks out already rules nesting out and no ray is needed. With
  // contact the rays are cast anyway, so that an inside verdict the boxes contradict ends the
  // check.
  if (!within && !contact) return ShellNestingResult::decided;
  const bool firstMayDecide = !contact && strictlyInsideWithMargin(innerBox, containerBox);

  const ShellComponent& containerShell = components[static_cast<std::size_t>(container)];
  const std::vector<std::uint64_t> samples =
      sampleVertices(mesh, components[static_cast<std::size_t>(inner)]);
  int orientationVerdict = -1;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const Point3& point = mesh.points[static_cast<std::size_t>(samples[n])];
    int verdict = -1;
    int agreeing = 0;
    bool abandoned = false;
    for (const Point3& direction : kPointInShellRayDirections) {
      const int result = classifyPointInShell(point, direction, mesh, containerShell, containment);
      // Must come before the ambiguity test: a spent budget also returns ambiguous and would
      // otherwise pass for a grazing ray.
      if (containment.geometryBudgetExceeded != 0) return ShellNestingResult::geometryBudget;
      if (result == kPointInShellAmbiguous) continue;
      // Rays that contradict each other discredit this vertex only; the next one may still settle
      // the question.
      if (verdict >= 0 && result != verdict) {
        abandoned = true;
        break;
      }
      verdict = result;
      ++agreeing;
    }
    // Two of the five rays are enough if none of the others disagrees: results 2, 1, 2, 1, 2 give
    // inside, while 2, 2, 1, 2, 2 leave the vertex undecided.
    if (abandoned || agreeing < 2) continue;
    if (orientationVerdict >= 0 && verdict != orientationVerdict) {
      return ShellNestingResult::pointInShell;
    }
    orientationVerdict = verdict;
    // The shortcut holds for the first vertex alone. If that one was inconclusive, all the others
    // are sampled and must agree.
    if (firstMayDecide && n == 0) break;
  }

  if (orientationVerdict < 0) return ShellNestingResult::pointInShell;
  if (orientationVerdict == kPointOutsideShell) return ShellNestingResult::decided;
  // Inside, but with boxes that cannot nest (not within, or identical): nothing sound to record.
  if (!within || boxWithin(containerBox, innerBox)) return ShellNestingResult::pointInShell;
  ComponentContainment& entry = containment.componentContainment[static_cast<std::size_t>(inner)];
  entry.containers.push_back(static_cast<std::uint32_t>(container));
  ++entry.depth;
  return ShellNestingResult::decided;
}

}  // namespace

// Solves each ray and triangle for the barycentric weights u and v and the distance t. Clear
// misses are dropped, clear hits are collected, and anything within tolerance of a border makes
// the whole ray ambiguous, because one miscounted crossing would flip the parity.
int classifyPointInShell(const Point3& point, const Point3& direction, const Mesh& mesh,
                         const ShellComponent& shell, StrictShellContainment& containment) {
  if (shell.faces.empty()) return kPointOutsideShell;
  constexpr Extended kPlaneTolerance = 1e-14L;
  constexpr Extended kEdgeTolerance = 1e-12L;
  // Keeps the determinant's threshold above zero even when the product of squared lengths
  // underflows.
  constexpr Extended kFloor = std::numeric_limits<Extended>::min();
  const Extended directionLength2 = dotExtended(direction, direction);

  std::vector<Extended> hits;
  for (const std::uint32_t f : shell.faces) {
    if (containment.geometryInspections >= kContainmentGeometryBudget) {
      containment.geometryBudgetExceeded = 1;
      return kPointInShellAmbiguous;
    }
    ++containment.geometryInspections;
    const Face& face = mesh.faces[f];
    const Point3& a = mesh.points[static_cast<std::size_t>(face.a)];
    const Point3& b = mesh.points[static_cast<std::size_t>(face.b)];
    const Point3& c = mesh.points[static_cast<std::size_t>(face.c)];
    const Point3 e1 = pointSub(b, a);
    const Point3 e2 = pointSub(c, a);
    const Point3 p = cross(direction, e2);
    const Extended det = dotExtended(e1, p);
    // The root of this is the product of the three lengths, which makes the threshold relative:
    // edges 2 and 3 with a unit direction give 36, so the limit is 6e-14.
    const Extended scale = dotExtended(e1, e1) * directionLength2 * dotExtended(e2, e2);
    if (det == 0.0L) {
      // Parallel to the face's plane: ambiguous only when the point lies in that plane.
      const Point3 n = cross(e1, e2);
      const Point3 w = pointSub(point, a);
      const Extended w2 = dotExtended(w, w);
      const Extended bound = kPlaneTolerance * std::sqrt(dotExtended(n, n) * std::max(w2, 1.0L));
      if (std::fabs(dotExtended(n, w)) <= bound) return kPointInShellAmbiguous;
      continue;
    }
    if (std::fabs(det) <= std::max(kPlaneTolerance * std::sqrt(scale), kFloor)) {
      return kPointInShellAmbiguous;
    }
    const Extended inv = 1.0L / det;
    const Point3 s = pointSub(point, a);
    const Extended u = inv * dotExtended(s, p);
    // Slightly negative values go on, so that the border test below can call them ambiguous
    // instead of a miss.
    if (u < -kEdgeTolerance) continue;
    const Point3 q = cross(s, e1);
    const Extended v = inv * dotExtended(direction, q);
    if (v < -kEdgeTolerance || u + v > 1.000000000001L) continue;
    const Extended t = inv * dotExtended(e2, q);
    if (t < -kEdgeTolerance) continue;
    // With u = 0.3, v = 0.7 the sum is 1 and the ray grazes the third edge; u = v = 0.3 at t = 2
    // is a clean hit.
    if (u <= kEdgeTolerance || v <= kEdgeTolerance || u + v >= 0.999999999999L ||
        t <= kEdgeTolerance) {
      return kPointInShellAmbiguous;
    }
    hits.push_back(t);
  }

  if (hits.empty()) return kPointOutsideShell;
  std::sort(hits.begin(), hits.end());
  for (std::size_t k = 1; k < hits.size(); ++k) {
    const Extended t1 = hits[k - 1];
    const Extended t2 = hits[k];
    // Hits this close may be one crossing met twice or two surfaces touching, so their number
    // cannot be relied on. Two hits at t = 5 differ by 0, below 5e-12.
    if (std::max(std::fabs(t1), std::fabs(t2)) * kEdgeTolerance >= t2 - t1) {
      return kPointInShellAmbiguous;
    }
  }
  return hits.size() % 2 == 1 ? kPointInsideShell : kPointOutsideShell;
}

// The second orientation runs even after the first recorded a container. Both cannot record, since
// that would need each box within the other, which decideOrientation refuses.
ShellNestingResult decideShellNesting(StrictShellContainment& containment, const Mesh& mesh,
                                      const std::vector<ShellComponent>& components,
                                      const std::vector<Box>& componentBoxes, std::uint64_t i,
                                      std::uint64_t j, bool contact) {
  const ShellNestingResult first =
      decideOrientation(containment, mesh, components, componentBoxes, i, j, contact);
  if (first != ShellNestingResult::decided) return first;
  return decideOrientation(containment, mesh, components, componentBoxes, j, i, contact);
}

}  // namespace veltis
