/*
 * Compares a text with a stored file or, when the environment asks for it, rewrites that file and
 * checks the result.
 */
#include "testing/golden_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "testing/file_bytes.h"

namespace veltis::testing {

void expectGoldenText(const std::string& actual, const std::filesystem::path& goldenFile) {
  const char* update = std::getenv("VELTIS_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::error_code ec;
    std::filesystem::create_directories(goldenFile.parent_path(), ec);
    writeFileBytes(goldenFile, actual);
    // writeFileBytes reports nothing, so reading the file back is what shows a failed write.
    EXPECT_EQ(readFileBytes(goldenFile), actual) << "could not write " << goldenFile;
    return;
  }
  std::error_code ec;
  // Checked first because a missing file reads as empty and would match an empty text.
  ASSERT_TRUE(std::filesystem::is_regular_file(goldenFile, ec))
      << goldenFile << " is missing; rerun with VELTIS_UPDATE_GOLDEN=1 to write it";
  const std::string expected = readFileBytes(goldenFile);
  if (expected == actual) return;
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t offset = 0;
  while (offset < common && expected[offset] == actual[offset]) ++offset;
  // Starts up to 40 bytes before the difference: offset 100 prints bytes 60 to 179. offset never
  // passes the shorter size, so substr stays in range.
  const std::size_t from = offset < 40 ? 0 : offset - 40;
  ADD_FAILURE() << "text differs from " << goldenFile << " at byte " << offset << " (sizes "
                << expected.size() << " and " << actual.size()
                << ")\n  golden: " << expected.substr(from, 120)
                << "\n  actual: " << actual.substr(from, 120);
}

}  // namespace veltis::testing
