#pragma once
// The records of the accepted mesh's defect edges (boundaryEdge, nmEdge) and the plain text file
// writer of the collection's own documents.

#include <filesystem>
#include <string>

#include "report/artifact_records.h"
#include "run/record/analysis_run.h"
#include "topology/mesh_topology.h"

namespace veltis {

// `topology`, `topologyOk` and `topologyMessage`: the accepted mesh's topology and the result of
// fetching it. No standard exception leaves it.
ArtifactRecord buildEdgeSegmentArtifact(const AnalysisRun& run, const MeshTopology& topology,
                                        bool topologyOk, const std::string& topologyMessage,
                                        const std::string& type, bool nonManifold,
                                        const std::filesystem::path& stagingFilesDir);

// Writes the bytes as the whole file. Throws std::runtime_error "failed to open artifact output"
// or "failed to write artifact output"; a half written file stays for the caller.
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace veltis
