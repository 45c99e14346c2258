#pragma once
// The merge step of a rung: hands the rung's mesh to the Manifold layer and takes the merged
// solid back.

#include "resolver/resolver_records.h"

namespace veltis {

// True when the merge succeeded: the rung's mesh is then the merged mesh and the statistics'
// mergeParts holds its part count. On failure the mesh is unchanged and the report's skipped
// list gets the rung's name, ":", `stepWord` ("병합" or "뒤병합"), a blank and the note.
bool mergeThroughManifold(RungStepContext& context, const char* stepWord);

}  // namespace veltis
