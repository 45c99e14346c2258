#pragma once
// The manifest's artifact and file lists.

#include <ostream>

#include "report/artifact_collection.h"

namespace veltis {

// "artifacts":[...],"files":[...] of the collection, without white space; the caller writes the
// comma before it.
void writeManifestLists(std::ostream& out, const ArtifactCollection& collection);

}  // namespace veltis
