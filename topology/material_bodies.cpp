/*
 * Turns shell nesting depths into material bodies: a component at even depth opens a body, one at
 * odd depth is a cavity and joins the body of its deepest even container. Bodies are numbered
 * before cavities are resolved, so a cavity may come before its owner in component order. Faces
 * then inherit the body of their component and are counted. A refusal returns false with a message
 * and can leave the ownership partly filled, so use it only after true.
 */
#include "topology/material_bodies.h"

#include <cstddef>
#include <string>

namespace veltis {
namespace {

bool refuse(std::string& message, const char* reason) {
  message = reason;
  return false;
}

}  // namespace

bool MeshTopology::assignMaterialBodies(const StrictShellContainment& containment,
                                        MaterialBodyOwnership& ownership,
                                        std::string& message) const {
  ownership = MaterialBodyOwnership{};
  const std::size_t componentTotal = components.size();
  const std::vector<ComponentContainment>& entries = containment.componentContainment;
  if (state != ValidityState::valid || componentTotal == 0 || faceComponent.empty() ||
      containment.state != ValidityState::valid || entries.size() != componentTotal) {
    return refuse(message, "closed manifold containment evidence is required");
  }

  // Ids start at 1, so 0 marks a component without a body yet; the next loop recognises cavities
  // by it.
  ownership.componentBody.assign(componentTotal, 0);
  for (std::size_t i = 0; i < componentTotal; ++i) {
    if (entries[i].classified == 0 || components[i].closed == 0) {
      return refuse(message, "containment did not classify every closed component");
    }
    // Depth 0 opens a body, depth 1 is a cavity in it, and depth 2 is material inside that cavity,
    // a body of its own.
    if (entries[i].depth % 2 != 0) continue;
    if (ownership.bodies.size() >= 0xFFFFFFFFu) {
      return refuse(message, "material-body count exceeds uint32 range");
    }
    MaterialBody body;
    body.id = static_cast<std::uint32_t>(ownership.bodies.size() + 1);
    ownership.componentBody[i] = body.id;
    ownership.bodies.push_back(body);
  }

  for (std::size_t j = 0; j < componentTotal; ++j) {
    if (ownership.componentBody[j] == 0) {
      // A cavity belongs to the body whose surface directly encloses it: its deepest container
      // of even depth, which must be unique.
      const ComponentContainment& cavity = entries[j];
      std::size_t owner = componentTotal;
      bool ambiguous = false;
      for (const std::uint32_t container : cavity.containers) {
        if (container >= entries.size()) {
          return refuse(message, "cavity shell has no unique material-body owner");
        }
        const ComponentContainment& candidate = entries[container];
        if (candidate.classified == 0 || candidate.depth % 2 != 0 ||
            candidate.depth >= cavity.depth) {
          continue;
        }
        // For a cavity at depth 3 inside shells of depth 0, 1 and 2, the shell at 0 is taken
        // first, 1 is skipped as odd, and 2 replaces 0. A deeper candidate also clears a tie found
        // at a shallower depth, and a container listed twice is no tie with itself.
        if (owner == componentTotal || candidate.depth > entries[owner].depth) {
          owner = container;
          ambiguous = false;
        } else if (candidate.depth == entries[owner].depth && container != owner) {
          ambiguous = true;
        }
      }
      if (owner == componentTotal || ambiguous) {
        return refuse(message, "cavity shell has no unique material-body owner");
      }
      if (ownership.componentBody[owner] == 0) {
        return refuse(message, "cavity shell owner has no material-body id");
      }
      ownership.componentBody[j] = ownership.componentBody[owner];
    }
    ownership.bodies[ownership.componentBody[j] - 1].shellComponentIds.push_back(
        static_cast<std::int32_t>(j + 1));
  }

  const std::size_t faceTotal = faceComponent.size();
  ownership.faceBody.assign(faceTotal, 0);
  for (std::size_t f = 0; f < faceTotal; ++f) {
    const std::uint32_t component = faceComponent[f];
    if (component >= componentTotal) {
      return refuse(message, "topology face references an invalid component");
    }
    const std::uint32_t body = ownership.componentBody[component];
    if (body == 0 || body > ownership.bodies.size()) {
      return refuse(message, "topology face has no material-body owner");
    }
    ownership.faceBody[f] = body;
    ++ownership.bodies[body - 1].faceCount;
  }

  // Runs once all faces are counted, because cavity faces add to their body: 8 outer and 4 cavity
  // faces reach 12 together and count.
  for (MaterialBody& body : ownership.bodies) {
    body.countedAsBody = body.faceCount > 11 ? 1 : 0;
    if (body.countedAsBody != 0) {
      ++ownership.countedBodyCount;
    } else {
      ++ownership.smallBodyCount;
    }
  }
  return true;
}

}  // namespace veltis
