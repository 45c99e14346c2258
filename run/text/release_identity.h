#pragma once
// The release identity of a build and its --version line.

#include <ostream>
#include <string>

#include "run/text/analysis_mode.h"

namespace veltis {

// The values by which a build identifies itself. All but the compiler text are fixed when the
// project is configured; none is computed at run time and none can fail.

// The release version: the project version, three decimal numbers separated by full stops.
std::string releaseVersion();
// "linux-x64" or "windows-x64".
std::string releaseTarget();
// The compiler's short name and version, e.g. "gcc 12.2.0".
std::string releaseCompiler();
// "sha256:" and 64 lower-case hex digits over the analysis sources of this build.
std::string releaseKernelSourceDigest();
// "sha256:" and 64 lower-case hex digits over that digest, the compiler, build type and target.
std::string releaseBuildId();
// The source revision: 40 lower-case hex digits (all zeros for a tree without git).
std::string releaseSourceRevision();
// Whether the source tree had uncommitted changes.
bool releaseSourceDirty();

// The one-line release identity JSON of --version, ended by a line feed.
void writeReleaseIdentityLine(std::ostream& out, const std::string& toolName, AnalysisMode mode);

}  // namespace veltis
