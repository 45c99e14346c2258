// Test-only: publishes one of two small, fully specified bundles into an output directory with the
// real bundle steps, and can stop the process with std::_Exit (no clean-up of any kind) right
// after the k-th rename or removal the publication makes through the file-system seam.
//
//   veltis_publish_cut <out-dir> <A|B> <cut-after> <pace-us>
//
// <cut-after> 0 never cuts. <pace-us> is slept before each counted operation, which widens the
// window a test that kills the process at a random moment can hit. A cut writes one line
// "cut after <k>: <operation>" to standard error and exits with 77; a run that was not cut writes
// "operations: <count>" and exits with the bundle steps' code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "run/bundle_listing.h"
#include "run/bundle_steps.h"
#include "run/test/bundle_check.h"
#include "run/test/bundle_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCutExit = 77;
constexpr int kMisuse = 64;

struct Counter {
  int done = 0;
  int cutAfter = 0;
  std::chrono::microseconds pace{0};
};

// Runs `operation`, then ends the process when it was the one to cut after.
template <typename Operation>
void counted(Counter& counter, const std::string& what, Operation operation) {
  if (counter.pace.count() > 0) std::this_thread::sleep_for(counter.pace);
  operation();
  ++counter.done;
  if (counter.done == counter.cutAfter) {
    const std::string line = "cut after " + std::to_string(counter.done) + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kCutExit);
  }
}

std::string nameIn(const fs::path& out, const fs::path& p) {
  return p.lexically_relative(out).generic_u8string();
}

veltis::FileSystemSeam countingSeam(const fs::path& out, const std::shared_ptr<Counter>& counter) {
  const veltis::FileSystemSeam real;
  veltis::FileSystemSeam seam = real;
  seam.rename = [=](const fs::path& from, const fs::path& to, std::error_code& ec) {
    counted(*counter, "rename " + nameIn(out, from) + " -> " + nameIn(out, to),
            [&] { real.rename(from, to, ec); });
  };
  seam.removeAll = [=](const fs::path& p, std::error_code& ec) {
    counted(*counter, "removeAll " + nameIn(out, p), [&] { real.removeAll(p, ec); });
  };
  seam.remove = [=](const fs::path& p, std::error_code& ec) {
    counted(*counter, "remove " + nameIn(out, p), [&] { real.remove(p, ec); });
  };
  return seam;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[2]) != "A" && std::string(argv[2]) != "B")) {
    std::fputs("usage: veltis_publish_cut <out-dir> <A|B> <cut-after> <pace-us>\n", stderr);
    return kMisuse;
  }
  const std::string label = argv[2];
  const fs::path out = fs::absolute(fs::u8path(argv[1]));
  const auto counter = std::make_shared<Counter>();
  counter->cutAfter = std::atoi(argv[3]);
  counter->pace = std::chrono::microseconds(std::atoi(argv[4]));

  std::vector<veltis::BundleFileEntry> listed;
  veltis::BundleStepCalls calls;
  calls.collectArtifacts = [&](const fs::path& stagingFilesDir) {
    for (const veltis::testing::CheckFile& file : veltis::testing::bundleContents(label)) {
      veltis::testing::writeFile(stagingFilesDir / file.name, file.bytes);
    }
    listed = veltis::listBundleFiles(stagingFilesDir);
    return listed;
  };
  calls.buildManifest = [&] { return veltis::testing::bundleManifest(label, listed); };
  calls.commit = {[] {}, [] {}};
  calls.seam = countingSeam(out, counter);

  const int code =
      veltis::runBundleSteps(out.u8string(), 0, "veltis_publish_cut", calls, std::cout, std::cerr);
  std::cerr << "operations: " << counter->done << '\n';
  return code;
}
