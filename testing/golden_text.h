#pragma once
// Golden file comparison for tests.

#include <filesystem>
#include <string>

namespace veltis::testing {

// Adds a gtest failure unless `actual` equals the content of `goldenFile` byte for byte, naming
// the first differing offset. With VELTIS_UPDATE_GOLDEN=1 in the environment it writes `actual`
// to the file instead (creating its folder) and passes, so a deliberate change is one rerun.
void expectGoldenText(const std::string& actual, const std::filesystem::path& goldenFile);

}  // namespace veltis::testing
