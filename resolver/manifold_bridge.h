#pragma once
// The merge step of a rung: hands the rung's mesh to the Manifold layer, which joins coincident
// vertices on open edges and rebuilds a manifold solid, and takes the solid back. The only place
// that calls Manifold; every failure is described by a short Korean note.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/types/mesh_types.h"
#include "resolver/resolver_records.h"

namespace veltis {

// True when the merge succeeded: the rung's mesh is then the merged mesh and the statistics'
// mergeParts holds its part count. On failure the mesh is unchanged and the report's skipped
// list gets the rung's name, ":", `stepWord` ("병합" or "뒤병합"), a blank and the note.
bool mergeThroughManifold(RungStepContext& context, const char* stepWord);

// Merges the mesh `points` / `faces` (3 indices per face into `points`) into a manifold solid.
// On success both are replaced together and `note` is left alone; on failure neither changes
// and `note` is replaced by the reason: "빈 입력", "입력 상한 초과", "유한하지 않은 좌표",
// "잘못된 정점 번호" (input checks, in this order, before Manifold is called), "Manifold 오류 "
// and the decimal status, "빈 출력", "출력 번호 초과", "출력 좌표 비유한". `parts` (may be null)
// is 0 unless the merge succeeded, then the number of connected parts of the solid. Exceptions
// of the library pass through.
bool runManifoldMerge(std::vector<Point3>& points, std::vector<CompactFace>& faces,
                      std::uint64_t* parts, std::string* note);

}  // namespace veltis
