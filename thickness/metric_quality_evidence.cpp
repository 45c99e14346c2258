/*
 * Groups thin-hit faces into connected patches and turns each patch into a measured, filtered and
 * ranked record. One sorted edge list drives both the union of neighbours and the crease test, so
 * the creases are looked for after the join has settled which component a face belongs to. Each
 * component is then measured, fitted with a box and either dropped, which zeroes its thickness
 * readings, or kept, which writes its id to the per-slot list and adds to the totals. Sorting and
 * capping come last, so the ids and totals also cover components that the cap takes off the list.
 */
#include "thickness/metric_quality_evidence.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

#include "mesh/types/disjoint_sets.h"
#include "mesh/types/portable_math.h"
#include "mesh/types/vec3.h"
#include "thickness/component_geometry.h"
#include "topology/mesh_topology.h"

namespace veltis {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Marks positions that are not the root of a set. The numbering loop replaces it for each real
// root before it is read.
constexpr std::uint64_t kUnassigned = std::numeric_limits<std::uint64_t>::max();

// One edge of a candidate's source face; sorted by key, then position, these are the ordered
// edge lists the joining and the crease test walk.
struct EdgeEntry {
  // Must be the same whichever way round a face walks the edge, or neighbours would not meet in
  // one run.
  std::uint64_t key = 0;
  // Index into the candidate list, not a face index or a slot.
  std::uint64_t position = 0;
};

// Vertex indices must fit in 32 bits: the casts drop the higher bits, and two different edges
// could then share a key.
std::uint64_t faceEdgeKey(std::uint64_t a, std::uint64_t b) {
  return edgeOrderKey(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
}

// The candidates' source face edges sorted by key, then position; candidates whose faces share an
// edge joined in `parent`.
std::vector<EdgeEntry> joinCandidatesOnEdges(const std::vector<CandidateRayHit>& candidates,
                                             const std::vector<Face>& faces,
                                             std::vector<std::uint64_t>& parent) {
  const std::size_t n = candidates.size();
  std::vector<EdgeEntry> edges;
  edges.reserve(3 * n);
  for (std::size_t k = 0; k < n; ++k) {
    assert(candidates[k].sourceFace < faces.size());
    const Face& face = faces[candidates[k].sourceFace];
    edges.push_back({faceEdgeKey(face.a, face.b), k});
    edges.push_back({faceEdgeKey(face.b, face.c), k});
    edges.push_back({faceEdgeKey(face.c, face.a), k});
  }
  // The second criterion puts the lowest candidate first in each run and makes the order, and with
  // it the unions, independent of how the sort treats equal keys.
  std::sort(edges.begin(), edges.end(), [](const EdgeEntry& a, const EdgeEntry& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  parent.resize(n);
  std::iota(parent.begin(), parent.end(), std::uint64_t{0});
  // Each pass handles one run of equal keys and joins its later entries to the first. An edge
  // shared by candidates 2, 5 and 9 unites 5 with 2 and 9 with 2, so edges with more than two
  // faces need no special case.
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].key == edges[i].key) {
      uniteSets(parent, edges[j].position, edges[i].position);
      ++j;
    }
    i = j;
  }
  // Handed back still sorted, because markCreases finds its runs by comparing neighbouring keys.
  return edges;
}

// The joined candidates' components, as CSR lists.
struct CandidateComponents {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> componentOf;  // per candidate
  // Members of component c stand in memberList from offsets[c] up to, but not including, offsets[c
  // + 1].
  std::vector<std::uint64_t> offsets;      // count + 1
  std::vector<std::uint64_t> memberList;
};

// Components in ascending order of their last candidate, members ascending (CSR lists).
CandidateComponents listComponents(std::vector<std::uint64_t>& parent) {
  // Traced for the sets {0, 3}, {1, 4} and {2}: their last candidates are 3, 4 and 2, so {2}
  // becomes component 0, {0, 3} component 1 and {1, 4} component 2. The offsets are then 0, 1, 3,
  // 5 and the member list 2, 0, 3, 1, 4.
  const std::size_t n = parent.size();
  CandidateComponents components;
  std::vector<std::uint64_t> root(n);
  std::vector<std::uint64_t> lastMember(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    root[k] = findSetRoot(parent, k);
    // Since k ascends, the value that remains is the highest candidate of the set.
    lastMember[root[k]] = k;
  }
  std::vector<std::uint64_t> componentOfRoot(n, kUnassigned);
  std::uint64_t& componentCount = components.count;
  for (std::size_t k = 0; k < n; ++k) {
    // True once per set, at its last candidate, so each root gets exactly one number and the
    // numbers have no gaps.
    if (lastMember[root[k]] == k) componentOfRoot[root[k]] = componentCount++;
  }
  std::vector<std::uint64_t>& componentOf = components.componentOf;
  componentOf.resize(n);
  std::vector<std::uint64_t>& offsets = components.offsets;
  offsets.assign(componentCount + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    componentOf[k] = componentOfRoot[root[k]];
    // Counting one place further on lets the running sum below turn the counts directly into start
    // offsets.
    ++offsets[componentOf[k] + 1];
  }
  for (std::size_t c = 0; c < componentCount; ++c) offsets[c + 1] += offsets[c];
  std::vector<std::uint64_t>& memberList = components.memberList;
  memberList.resize(n);
  {
    // A copy serves as the write cursors, because the offsets themselves must stay intact for the
    // caller. Visiting the candidates in ascending order is what keeps each member range
    // ascending.
    std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t k = 0; k < n; ++k) memberList[fill[componentOf[k]]++] = k;
  }
  return components;
}

// Creases: every pair of candidates on one edge, all of one component by the join. Per component
// the crease count, per candidate whether a crease touches it.
void markCreases(const std::vector<EdgeEntry>& edges,
                 const std::vector<CandidateRayHit>& candidates, const FaceGeometryTable& faceTable,
                 const std::vector<std::uint64_t>& componentOf,
                 std::vector<std::uint64_t>& sharpEdgeCount,
                 std::vector<std::uint8_t>& sharpMarked) {
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].key == edges[i].key) ++j;
    // Three candidates on one edge are compared as three pairs, so a single edge can add up to 3
    // to the crease count.
    for (std::size_t a = i; a < j; ++a) {
      const FaceGeometry& faceA = faceTable[candidates[edges[a].position].sourceFace];
      for (std::size_t b = a + 1; b < j; ++b) {
        const FaceGeometry& faceB = faceTable[candidates[edges[b].position].sourceFace];
        // Rounding can push the dot product of two unit normals slightly past 1, where the arc
        // cosine is not a number. The test below would then take two coplanar faces for a crease.
        const double d = std::clamp(dot(faceA.unitNormal, faceB.unitNormal), -1.0, 1.0);
        const double angle = pmath::acos(d) * kDegreesPerRadian;
        // An angle equal to the threshold counts as a crease, and so does one that is not a
        // number.
        if (!(angle < kSharpAdjacentAngleThresholdDeg)) {
          ++sharpEdgeCount[componentOf[edges[a].position]];
          // A flag rather than a counter, so a face touched by several creases enters the marked
          // count and area once.
          sharpMarked[edges[a].position] = 1;
          sharpMarked[edges[b].position] = 1;
        }
      }
    }
    i = j;
  }
}

// The figures of component `c` from its members' ray hits and creases: counts, area, extremes,
// ratios and the sharp-adjacent figures.
CandidateComponentEvidence measureComponent(std::uint64_t c,
                                            const std::vector<std::uint64_t>& members,
                                            const std::vector<CandidateRayHit>& candidates,
                                            const FaceGeometryTable& faceTable,
                                            const std::string& metricKind,
                                            std::uint64_t sharpEdgeCount,
                                            const std::vector<std::uint8_t>& sharpMarked) {
  CandidateComponentEvidence component;
  component.componentId = c;
  component.metricKind = metricKind;
  // The infinities give way to real distances at the first member. A component has at least one,
  // which also keeps the divisions by the point and face counts away from zero.
  component.minValue = std::numeric_limits<double>::infinity();
  component.maxValue = -std::numeric_limits<double>::infinity();
  double normalDotSum = 0.0;
  double markedArea = 0.0;
  std::uint64_t markedCount = 0;
  for (const std::uint64_t m : members) {
    const CandidateRayHit& hit = candidates[m];
    const double faceArea = faceTable[hit.sourceFace].area;
    ++component.faceCount;
    ++component.rayHitSampleCount;
    ++component.rayHitPointCount;
    component.area += faceArea;
    component.minValue = std::min(component.minValue, hit.distance);
    component.maxValue = std::max(component.maxValue, hit.distance);
    normalDotSum += hit.normalDot;
    const bool nonOpposing = hit.normalDot > kRayHitNormalDotThreshold;
    // A hit is either opposing or a local feature, while adjacent and non-opposing may overlap. Of
    // 10 hits, let 2 share an edge, one of them above the normal threshold, and 3 others lie above
    // it: that gives 2 adjacent, 4 non-opposing, 5 local and 5 opposing.
    if (hit.sharesEdge != 0) {
      ++component.rayHitAdjacentFaceCount;
      if (nonOpposing) ++component.rayHitNonOpposingFaceCount;
      ++component.rayHitLocalFeatureCount;
    } else if (nonOpposing) {
      ++component.rayHitNonOpposingFaceCount;
      ++component.rayHitLocalFeatureCount;
    } else {
      ++component.rayHitOpposingFaceCount;
    }
    // Indexed by candidate position, like the member list, not by source face.
    if (sharpMarked[m] != 0) {
      ++markedCount;
      markedArea += faceArea;
    }
  }
  const double pointCount = static_cast<double>(component.rayHitPointCount);
  component.rayHitOpposingFaceRatio =
      static_cast<double>(component.rayHitOpposingFaceCount) / pointCount;
  component.rayHitAdjacentFaceRatio =
      static_cast<double>(component.rayHitAdjacentFaceCount) / pointCount;
  component.rayHitNonOpposingFaceRatio =
      static_cast<double>(component.rayHitNonOpposingFaceCount) / pointCount;
  component.rayHitLocalFeatureRatio =
      static_cast<double>(component.rayHitLocalFeatureCount) / pointCount;
  component.rayHitOpposingWallConfidence = component.rayHitOpposingFaceRatio;
  component.rayHitAverageNormalDot = normalDotSum / pointCount;

  component.sharpAdjacentEdgeCount = sharpEdgeCount;
  component.sharpAdjacentFaceCount = markedCount;
  component.sharpAdjacentFaceArea = markedArea;
  component.sharpAdjacentFaceRatio =
      static_cast<double>(markedCount) / static_cast<double>(component.faceCount);
  // Members can all be degenerate faces with no area; the ratio is then 0 instead of a division by
  // zero.
  component.sharpAdjacentFaceAreaRatio = component.area > 0.0 ? markedArea / component.area : 0.0;
  return component;
}

}  // namespace

bool compareComponentEvidence(const CandidateComponentEvidence& a,
                              const CandidateComponentEvidence& b) {
  if (a.area > b.area) return true;
  if (!(a.area == b.area)) return false;  // smaller, or not comparable
  if (a.faceCount != b.faceCount) return a.faceCount > b.faceCount;
  return a.minValue < b.minValue;
}

// Two numberings meet here: candidate positions index the members and crease marks, while a
// candidate's slot indexes `values` and `componentIds`.
MetricQualityEvidence buildMetricQualityEvidence(const std::vector<CandidateRayHit>& candidates,
                                                 const std::vector<Point3>& points,
                                                 const std::vector<Face>& faces,
                                                 const FaceGeometryTable& faceTable,
                                                 const std::string& metricKind, bool enabled,
                                                 bool bounded, std::vector<double>& values,
                                                 std::vector<std::uint32_t>& componentIds) {
  MetricQualityEvidence evidence;
  // Done before the early returns, so a disabled metric leaves no ids from a previous run. 0 is
  // free to mean no kept component because kept ids start at 1.
  std::fill(componentIds.begin(), componentIds.end(), 0u);
  if (!enabled) {
    evidence.unavailableReason = metricKind + " not computed";
    return evidence;
  }
  if (points.empty()) {
    evidence.unavailableReason = "source geometry unavailable for quality evidence";
    return evidence;
  }
  evidence.available = true;
  evidence.unavailableReason.clear();
  evidence.componentSummaryCoverage = bounded ? "bounded" : "exhaustive";
  const std::size_t n = candidates.size();
  evidence.candidateFaceCount = n;
  // Gap components are exempt from the box filter, and the gap values are left as they are even
  // when a component is removed.
  const bool isGap = metricKind == "gap";

  // Join candidates whose faces share an edge: every edge of every candidate, grouped by key.
  assert(faceTable.size() == faces.size());
  std::vector<std::uint64_t> parent;
  const std::vector<EdgeEntry> edges = joinCandidatesOnEdges(candidates, faces, parent);

  const CandidateComponents components = listComponents(parent);
  const std::uint64_t componentCount = components.count;
  evidence.componentCount = componentCount;
  const std::vector<std::uint64_t>& offsets = components.offsets;
  const std::vector<std::uint64_t>& memberList = components.memberList;

  // Creases: every pair of candidates on one edge, all of one component by the join above.
  std::vector<std::uint64_t> sharpEdgeCount(componentCount, 0);
  std::vector<std::uint8_t> sharpMarked(n, 0);
  markCreases(edges, candidates, faceTable, components.componentOf, sharpEdgeCount, sharpMarked);

  std::vector<std::uint64_t> members;
  for (std::uint64_t c = 0; c < componentCount; ++c) {
    members.assign(memberList.begin() + static_cast<std::ptrdiff_t>(offsets[c]),
                   memberList.begin() + static_cast<std::ptrdiff_t>(offsets[c + 1]));
    CandidateComponentEvidence component = measureComponent(
        c, members, candidates, faceTable, metricKind, sharpEdgeCount[c], sharpMarked);

    const ComponentObb obb = fitComponentObb(candidates, members, points, faces);
    // Has to come before the filter, which reads the box dimensions it fills in.
    describeComponentShape(obb, component);

    bool removed = false;
    // The area is tested first, so a component failing both tests is counted under area alone.
    // Both filters are strict: a value equal to its threshold stays. Without box dimensions a
    // component can be removed by its area only.
    if (component.area < kMinimumComponentAreaFilter) {
      removed = true;
      evidence.areaRemovedFaceCount += component.faceCount;
    } else if (!isGap && component.hasObbDimensions && component.minValue < kObbFilterThreshold &&
               component.sortedObbDimensions[0] < kObbFilterThreshold) {
      removed = true;
      evidence.obbRemovedFaceCount += component.faceCount;
    }
    if (removed) {
      // A removed thickness reading is no wall: the later figures only count values above 0.
      if (!isGap) {
        for (const std::uint64_t m : members) {
          if (candidates[m].slot < values.size()) values[candidates[m].slot] = 0.0;
        }
      }
      // Skips the totals, the ids and the list. The numbering is not closed up afterwards: if
      // component 1 of 0, 1 and 2 is removed, the ids written are 1 and 3.
      continue;
    }

    // These totals cover the components that passed the filters, including those the cap later
    // drops from the list.
    evidence.sharpAdjacentCandidateEdgeCount += component.sharpAdjacentEdgeCount;
    evidence.sharpAdjacentCandidateFaceCount += component.sharpAdjacentFaceCount;
    evidence.sharpAdjacentCandidateFaceArea += component.sharpAdjacentFaceArea;
    determineDefectAxis(obb, candidates, members, faceTable, component);
    // Saturates instead of wrapping: a plain cast of 0x100000000 would give 0, the value that
    // means no component.
    const std::uint32_t id =
        c + 1 >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(c + 1);
    for (const std::uint64_t m : members) {
      if (candidates[m].slot < componentIds.size()) componentIds[candidates[m].slot] = id;
    }
    evidence.components.push_back(std::move(component));
  }

  // Stable, so entries equal in area, faces and minimum keep their component order.
  std::stable_sort(evidence.components.begin(), evidence.components.end(),
                   compareComponentEvidence);
  // Taken before the list is shortened, so it still tells how many components passed the filters.
  const std::uint64_t surviving = evidence.components.size();
  evidence.survivingComponentCount = surviving;
  if (surviving > kComponentSummaryLimit) {
    evidence.componentSummaryTruncated = true;
    evidence.omittedComponentCount = surviving - kComponentSummaryLimit;
    evidence.componentSummaryCount = kComponentSummaryLimit;
    // Overrides an "exhaustive" set earlier: even when every face was measured, a shortened list
    // is no longer complete.
    evidence.componentSummaryCoverage = "bounded";
    // Safe to cut from the end only because the list is sorted by now, so the lowest-ranked
    // components go. Their faces keep their ids, so an id need not have an entry in the list.
    evidence.components.resize(kComponentSummaryLimit);
  } else {
    evidence.componentSummaryTruncated = false;
    evidence.omittedComponentCount = 0;
    evidence.componentSummaryCount = surviving;
  }
  return evidence;
}

}  // namespace veltis
