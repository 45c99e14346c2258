/*
 * Builds the compiler's name and version from its predefined macros and writes the identity of the
 * build as one line of JSON. Texts pass through quoteJson, so a quotation mark or backslash in a
 * configured value cannot break the line, while the schema number and the dirty flag are written
 * bare.
 */
#include "run/text/release_identity.h"

#include "run/text/command_line.h"
#include "run/text/json_text.h"

namespace veltis {

namespace {

constexpr int kSchemaVersion = 1;

}  // namespace

std::string releaseCompiler() {
  // clang defines __GNUC__ as well, so it is asked first.
#if defined(__clang__)
  return "clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
#error "unsupported compiler: releaseCompiler needs its version macros"
#endif
}

void writeReleaseIdentityLine(std::ostream& out, const std::string& toolName, AnalysisMode mode) {
  // The profile comes from `mode` alone and the tool name from the caller, so the two agree only
  // if the caller passes a matching pair.
  out << "{\"tool\":" << quoteJson(toolName) << ",\"profile\":" << quoteJson(profileName(mode))
      << ",\"schemaVersion\":" << kSchemaVersion << ",\"engine\":\"mesh\""
      << ",\"target\":" << quoteJson(releaseTarget())
      << ",\"compiler\":" << quoteJson(releaseCompiler())
      << ",\"kernelSourceDigest\":" << quoteJson(releaseKernelSourceDigest())
      << ",\"buildId\":" << quoteJson(releaseBuildId())
      << ",\"sourceRevision\":" << quoteJson(releaseSourceRevision())
      << ",\"sourceDirty\":" << (releaseSourceDirty() ? "true" : "false") << "}\n";
}

}  // namespace veltis
