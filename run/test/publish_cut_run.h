#pragma once
// Runs of the test-only publishing program (its path in VELTIS_PUBLISH_CUT) for the tests that
// interrupt a publication.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/test/process_run.h"
#include "run/test/bundle_check.h"

namespace veltis::testing {

inline constexpr int kCutExit = 77;

inline ProcessResult publish(const std::filesystem::path& out, const std::string& label,
                             int cutAfter) {
  return runProcess(VELTIS_PUBLISH_CUT, {out.u8string(), label, std::to_string(cutAfter), "0"});
}

// A fresh output directory holding bundle A, published by the real steps.
inline void publishPreviousBundle(const std::filesystem::path& out) {
  std::filesystem::remove_all(out);
  const ProcessResult first = publish(out, "A", 0);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const BundleCheck check = checkBundle(out);
  ASSERT_TRUE(check.complete) << check.problem;
  ASSERT_EQ(check.label, "A");
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace veltis::testing
