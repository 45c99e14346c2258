/*
 * Keeps, for a chosen set of edges, the list of face corners that use them, found through an
 * open-addressing hash table. The slots hold only entry numbers, so the table can be rebuilt
 * without touching a use list. track creates entries and fills them in one scan of the mesh; from
 * then on replaceFace keeps them current, taking out the old face's uses before it overwrites the
 * face and registers the new triangles.
 */
#include "mesh/edge_incidence_index.h"

#include <algorithm>
#include <cassert>

namespace veltis {

namespace {

// Callers take the slot from the low bits, so the shifts fold the upper half down into them.
std::size_t hashPair(const VertexPair& edge) {
  std::uint64_t h = edge.low * 0x9e3779b97f4a7c15ULL ^ (edge.high + 0x632be59bd9b4e019ULL);
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

VertexPair edgeAt(const Face& face, int corner) {
  return VertexPair::of(face[corner], face[(corner + 1) % 3]);
}

}  // namespace

// Linear probing stops only at the edge itself or at an empty slot, so the table must not be empty
// or full; track ensures both by keeping it at most half full.
std::size_t EdgeIncidenceIndex::slotOf(const VertexPair& edge) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashPair(edge) & mask;
  while (slots_[slot] >= 0 && entries_[static_cast<std::size_t>(slots_[slot])].edge != edge) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

std::int64_t EdgeIncidenceIndex::entryOf(const VertexPair& edge) const {
  // With no slots the mask in slotOf would wrap to all ones and the probe would read past the
  // vector.
  if (slots_.empty()) return -1;
  return slots_[slotOf(edge)];
}

void EdgeIncidenceIndex::grow() {
  const std::size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
  slots_.assign(capacity, -1);
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    slots_[slotOf(entries_[e].edge)] = static_cast<std::int64_t>(e);
  }
}

void EdgeIncidenceIndex::track(const std::vector<VertexPair>& edges) {
  const std::size_t firstNew = entries_.size();
  std::uint64_t lowLimit = 0;
  for (const VertexPair& edge : edges) {
    // At 64 slots the 33rd entry gives 33 * 2 = 66 > 64 and doubles the table. This has to come
    // before slotOf, because growing moves the slots.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t slot = slotOf(edge);
    if (slots_[slot] >= 0) continue;
    slots_[slot] = static_cast<std::int64_t>(entries_.size());
    entries_.push_back(Entry{edge, {}});
    lowLimit = std::max(lowLimit, edge.low + 1);
  }
  if (entries_.size() == firstNew) return;

  // Most half-edges start at no low end of a new edge: a flat mark per vertex spares them the
  // hash probe.
  // Edges beyond the point list (never met in a checked mesh) are probed without the mark.
  const std::uint64_t markLimit = std::min<std::uint64_t>(lowLimit, mesh_.points.size());
  std::vector<char> isLow(static_cast<std::size_t>(markLimit), 0);
  for (std::size_t e = firstNew; e < entries_.size(); ++e) {
    const std::uint64_t low = entries_[e].edge.low;
    if (low < markLimit) isLow[static_cast<std::size_t>(low)] = 1;
  }
  ++facePasses_;
  const std::vector<Face>& faces = mesh_.faces;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int c = 0; c < 3; ++c) {
      const VertexPair edge = edgeAt(faces[f], c);
      if (edge.low >= lowLimit) continue;
      if (edge.low < markLimit && !isLow[static_cast<std::size_t>(edge.low)]) continue;
      const std::int64_t e = entryOf(edge);
      // Older entries already hold their uses and would get them twice; an untracked edge gives -1
      // and fails the same test.
      if (e >= static_cast<std::int64_t>(firstNew)) {
        entries_[static_cast<std::size_t>(e)].uses.push_back(FaceCorner{f, c});
      }
    }
  }
}

const std::vector<FaceCorner>* EdgeIncidenceIndex::find(const VertexPair& edge) const {
  const std::int64_t e = entryOf(edge);
  return e < 0 ? nullptr : &entries_[static_cast<std::size_t>(e)].uses;
}

void EdgeIncidenceIndex::registerFace(std::uint64_t face) {
  assert(face < mesh_.faces.size());
  const Face& f = mesh_.faces[static_cast<std::size_t>(face)];
  for (int c = 0; c < 3; ++c) {
    const std::int64_t e = entryOf(edgeAt(f, c));
    if (e >= 0) entries_[static_cast<std::size_t>(e)].uses.push_back(FaceCorner{face, c});
  }
}

void EdgeIncidenceIndex::replaceFace(std::uint64_t face, const std::vector<Face>& triangles) {
  assert(face < mesh_.faces.size());
  assert(!triangles.empty());
  const Face old = mesh_.faces[static_cast<std::size_t>(face)];
  for (int c = 0; c < 3; ++c) {
    const std::int64_t e = entryOf(edgeAt(old, c));
    if (e < 0) continue;
    std::vector<FaceCorner>& uses = entries_[static_cast<std::size_t>(e)].uses;
    uses.erase(std::remove_if(uses.begin(), uses.end(),
                              [face](const FaceCorner& use) { return use.face == face; }),
               uses.end());
  }
  mesh_.faces[static_cast<std::size_t>(face)] = triangles[0];
  registerFace(face);
  // Replacing face 7 of 10 with two triangles puts them at 7 and 10. Face 7 is registered anew at
  // the end of its lists, so a list need not ascend by face number.
  for (std::size_t t = 1; t < triangles.size(); ++t) {
    mesh_.faces.push_back(triangles[t]);
    registerFace(mesh_.faces.size() - 1);
  }
}

void EdgeIncidenceIndex::clear() {
  entries_.clear();
  slots_.clear();
}

}  // namespace veltis
