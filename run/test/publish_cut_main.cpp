// Test-only: the analyse-mode program (runCommandLine with the real analysis, artifacts and
// manifest) whose publication can be stopped with std::_Exit (no clean-up of any kind) right
// after the k-th rename or removal it makes through the file-system seam, and whose chosen
// renames and removals can fail.
//
//   veltis_publish_cut <cut-after> <pace-us> <fail> [program arguments...]
//
// <cut-after> 0 never cuts. <pace-us> is slept before each counted operation, which widens the
// window a test that kills the process at a random moment can hit. <fail> is a comma-separated
// list of operation numbers that fail with an I/O error without touching anything ("0": none);
// a failed operation counts like any other. Every operation writes "op <k>: <operation>" to
// standard error. A cut writes one line "cut after <k>: <operation>" to standard error and exits
// with 77; a run that was not cut writes "operations: <count>" and exits with the program's code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "run/bundle/file_system_seam.h"
#include "run/console.h"
#include "run/platform/platform_console.h"
#include "run/run_command_line.h"
#include "run/text/analysis_mode.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCutExit = 77;
constexpr int kMisuse = 64;

struct Counter {
  int done = 0;
  int cutAfter = 0;
  std::set<int> fail;
  std::chrono::microseconds pace{0};
};

// Runs `operation`, or fails it when it is one to fail; then ends the process when it was the
// one to cut after.
template <typename Operation>
void counted(Counter& counter, const std::string& what, std::error_code& ec, Operation operation) {
  if (counter.pace.count() > 0) std::this_thread::sleep_for(counter.pace);
  if (counter.fail.count(counter.done + 1) != 0) {
    ec = std::make_error_code(std::errc::io_error);
  } else {
    operation();
  }
  ++counter.done;
  const std::string logged = "op " + std::to_string(counter.done) + ": " + what + "\n";
  std::fputs(logged.c_str(), stderr);
  if (counter.done == counter.cutAfter) {
    const std::string line = "cut after " + std::to_string(counter.done) + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kCutExit);
  }
}

// A path as the tests print it: relative to the output directory.
std::string nameIn(const fs::path& out, const fs::path& p) {
  return p.lexically_relative(out).generic_u8string();
}

veltis::FileSystemSeam countingSeam(const fs::path& out, const std::shared_ptr<Counter>& counter) {
  const veltis::FileSystemSeam real;
  veltis::FileSystemSeam seam = real;
  seam.rename = [=](const fs::path& from, const fs::path& to, std::error_code& ec) {
    counted(*counter, "rename " + nameIn(out, from) + " -> " + nameIn(out, to), ec,
            [&] { real.rename(from, to, ec); });
  };
  seam.removeAll = [=](const fs::path& p, std::error_code& ec) {
    counted(*counter, "removeAll " + nameIn(out, p), ec, [&] { real.removeAll(p, ec); });
  };
  seam.remove = [=](const fs::path& p, std::error_code& ec) {
    counted(*counter, "remove " + nameIn(out, p), ec, [&] { real.remove(p, ec); });
  };
  return seam;
}

int runCut(veltis::Utf8Arguments& args) {
  if (args.argc() < 4) {
    veltis::writeErrorLine("veltis_publish_cut", "usage: <cut-after> <pace-us> <fail> ...");
    return kMisuse;
  }
  const auto counter = std::make_shared<Counter>();
  counter->cutAfter = std::atoi(args.texts[1].c_str());
  counter->pace = std::chrono::microseconds(std::atoi(args.texts[2].c_str()));
  std::istringstream failList(args.texts[3]);
  for (std::string number; std::getline(failList, number, ',');) {
    if (std::atoi(number.c_str()) > 0) counter->fail.insert(std::atoi(number.c_str()));
  }
  fs::path out;
  for (int i = 4; i + 1 < args.argc(); ++i) {
    if (args.texts[static_cast<std::size_t>(i)] == "--out") {
      out = fs::absolute(fs::u8path(args.texts[static_cast<std::size_t>(i) + 1]));
    }
  }

  veltis::RunHooks hooks;
  hooks.seam = countingSeam(out, counter);
  // The program's own arguments, behind its program path.
  char** argv = args.argv();
  argv[3] = argv[0];
  const int code = veltis::runCommandLine(args.argc() - 3, argv + 3, veltis::AnalysisMode::analyse,
                                          "quisk-cli", hooks);
  veltis::standardError() << "operations: " << counter->done << '\n';
  veltis::standardError().flush();
  return code;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  veltis::setBinaryStandardStreams();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromWide(argc, argv);
  return runCut(args);
}
#else
int main(int argc, char** argv) {
  veltis::setBinaryStandardStreams();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromNarrow(argc, argv);
  return runCut(args);
}
#endif
