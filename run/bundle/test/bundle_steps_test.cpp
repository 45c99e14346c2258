/*
 * Runs runBundleSteps against temporary directories and compares the exit code, both output
 * streams and the complete tree left on disk. Scripted calls stand in for artifact collection,
 * manifest building and the commit hooks; tests take a set of calls that succeeds and replace the
 * part they are about. Failures inside the file system come through the seam carried in the same
 * call struct. The stream buffers defined here decide what counts as printed: one exposes only
 * flushed text, one writes its flushes into the same log as the file-system calls, and one refuses
 * everything.
 */
#include "run/bundle/bundle_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run/bundle/test/fault_seam.h"
#include "testing/bundle_tree.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::kDir;
using testing::Tree;

// The final newline belongs to the manifest. Standard output is expected to equal this string
// exactly, so printing must neither add a line end nor drop one.
const std::string kManifest =
    "{\"schemaVersion\":1,\"kind\":\"ombrell.analysis-bundle\",\"status\":\"ok\"}\n";
const std::string kBuffer(16, '\x7f');

// A collection that writes files/a.json (2 bytes) and files/b.bin (16 bytes) and lists them.
std::vector<BundleFileEntry> writeTwoArtifacts(const fs::path& stagingFilesDir) {
  testing::writeFile(stagingFilesDir / "a.json", "{}");
  testing::writeFile(stagingFilesDir / "b.bin", kBuffer);
  // Listing comes last because it reports what the directory holds at that moment; files written
  // afterwards would be on disk but undeclared.
  return listBundleFiles(stagingFilesDir);
}

// The complete output directory after a successful run. Tests compare for equality, so a leftover
// backup or staging directory fails them just as a missing file does.
Tree publishedTree(const std::string& manifest) {
  return {{"manifest.json", manifest},
          {"files", kDir},
          {"files/a.json", "{}"},
          {"files/b.bin", kBuffer}};
}

// The manifest is captured by copy because callers pass temporaries, such as
// bundleManifest("first"), that are gone before the run starts. No referencedFiles call is set,
// and a run succeeds without one.
BundleStepCalls twoArtifactCalls(const std::string& manifest = kManifest) {
  BundleStepCalls calls;
  calls.collectArtifacts = writeTwoArtifacts;
  calls.buildManifest = [manifest] { return manifest; };
  calls.commit = {[] {}, [] {}};
  return calls;
}

// Standard output whose text counts only once it has been flushed.
class FlushedText : public std::stringbuf {
 public:
  // Stays empty until the first flush, so text that was written but not flushed shows up as
  // missing output.
  std::string flushed;

 protected:
  int sync() override {
    // str() returns everything written so far, so assigning replaces the earlier copy; appending
    // would repeat old text at a second flush.
    flushed = str();
    // Zero reports success; -1 would make the stream's flush set its bad state.
    return 0;
  }
};

// Standard output that notes in a call log when it is flushed.
class LoggedFlush : public std::stringbuf {
 public:
  explicit LoggedFlush(std::vector<std::string>& log) : log_(log) {}

 protected:
  int sync() override {
    // Logs the full text held so far, so an entry with the whole manifest proves that the flush
    // came after the last byte was written.
    log_.push_back("stdout flushed: " + str());
    return 0;
  }

 private:
  // Held by reference so that flushes and file-system calls land in one sequence; the log must
  // outlive this buffer.
  std::vector<std::string>& log_;
};

struct RunResult {
  int exit;
  std::string out;  // flushed standard output
  std::string err;
};

// Runs the steps with fresh streams and hands back flushed standard output only. Error text is
// read straight from its buffer, whether or not it was flushed.
RunResult run(const fs::path& out, int status, const BundleStepCalls& calls) {
  FlushedText outBuffer;
  std::ostream outStream(&outBuffer);
  std::ostringstream err;
  const int exit = runBundleSteps(out.u8string(), status, "quisk-cli", calls, outStream, err);
  return {exit, outBuffer.flushed, err.str()};
}

TEST(RunBundleSteps, PublishesPrintsAndExitsWithTheStatus) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  const RunResult ok = run(out, 0, twoArtifactCalls());
  EXPECT_EQ(ok.exit, 0);
  EXPECT_EQ(ok.out, kManifest);
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(testing::snapshotTree(out), publishedTree(kManifest));
}

// Status 3 still publishes the complete bundle and is returned unchanged; the only difference from
// status 0 is the extra line on the error stream.
TEST(RunBundleSteps, PartialLineFollowsTheManifest) {
  testing::TempDir dir;
  std::ostringstream both;  // one stream for both shows the order
  const int exit = runBundleSteps((dir.path() / "out").u8string(), 3, "quisk-cli",
                                  twoArtifactCalls(), both, both);
  EXPECT_EQ(exit, 3);
  EXPECT_EQ(both.str(), kManifest + "quisk-cli: analysis incomplete (status=partial)\n");
  EXPECT_EQ(testing::snapshotTree(dir.path() / "out"), publishedTree(kManifest));
}

// Standard output that takes nothing, as a closed pipe or a full disk does.
class RefusingOutput : public std::streambuf {
 protected:
  // No put area is ever set, so single characters arrive here and blocks in xsputn. Both must
  // refuse, or part of the output could still succeed.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Printing happens after the bundle is published, so a failed print adds a message but neither
// undoes the bundle nor turns the status into 4. With status 3 the print message comes before the
// partial line.
TEST(RunBundleSteps, AManifestStandardOutputRefusesKeepsTheBundleAndItsCode) {
  for (const int status : {0, 3}) {
    SCOPED_TRACE(status);
    testing::TempDir dir;
    RefusingOutput refusing;
    std::ostream out(&refusing);
    std::ostringstream err;
    const int exit = runBundleSteps((dir.path() / "out").u8string(), status, "quisk-cli",
                                    twoArtifactCalls(), out, err);
    EXPECT_EQ(exit, status);
    EXPECT_EQ(err.str(),
              std::string("quisk-cli: cannot print manifest to standard output\n") +
                  (status == 3 ? "quisk-cli: analysis incomplete (status=partial)\n" : ""));
    EXPECT_EQ(testing::snapshotTree(dir.path() / "out"), publishedTree(kManifest));
  }
}

TEST(RunBundleSteps, SecondRunReplacesTheBundle) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  BundleStepCalls first = twoArtifactCalls(testing::bundleManifest("first"));
  // The first bundle holds a file that the second does not write. The final tree comparison
  // therefore shows that the files directory is replaced and not merged.
  first.collectArtifacts = [](const fs::path& filesDir) {
    testing::writeFile(filesDir / "first.json", "[1]");
    return listBundleFiles(filesDir);
  };
  ASSERT_EQ(run(out, 0, first).exit, 0);
  const RunResult second = run(out, 0, twoArtifactCalls());
  EXPECT_EQ(second.exit, 0);
  EXPECT_EQ(testing::snapshotTree(out), publishedTree(kManifest));
}

TEST(RunBundleSteps, ManifestLimitIsEightMiBInclusive) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  // Starts with a recognised manifest opening because the second run finds this text as the
  // previous manifest.json, and one with a foreign opening would be refused with a different
  // message.
  const std::string opening = testing::bundleManifest("limit");
  // 8 MiB is 8388608 bytes: the opening, padded with spaces to 8388607, plus one newline. The
  // extra space in the second run makes 8388609, the first size refused.
  const std::string atLimit = opening + std::string(8388607 - opening.size(), ' ') + "\n";
  const RunResult published = run(out, 0, twoArtifactCalls(atLimit));
  ASSERT_EQ(published.exit, 0) << published.err;
  EXPECT_EQ(published.out, atLimit);

  const RunResult refused = run(out, 0, twoArtifactCalls(atLimit + " "));
  EXPECT_EQ(refused.exit, 4);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "quisk-cli: manifest exceeds 8 MiB\n");
  EXPECT_EQ(testing::snapshotTree(out), publishedTree(atLimit));
}

TEST(RunBundleSteps, OutThatIsARegularFileCreatesNothing) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "plain", "x");
  const RunResult r = run(dir.path() / "plain", 0, twoArtifactCalls());
  EXPECT_EQ(r.exit, 4);
  EXPECT_EQ(r.out, "");
  // The message carries the resolved path, so the expected text is resolved too; the temporary
  // directory may itself be reached through a link.
  EXPECT_EQ(r.err, "quisk-cli: --out path is not a directory: " +
                       fs::canonical(dir.path() / "plain").u8string() + "\n");
  EXPECT_EQ(testing::snapshotTree(dir.path()), (Tree{{"plain", "x"}}));
}

// Every failure after the output directory was prepared prints one line, exits 4, removes the
// staging directory and leaves the previous bundle as it was.
TEST(RunBundleSteps, FailuresLeaveThePreviousBundleAndNoStaging) {
  // Not derived from std::exception, so a handler for that type misses it and only a catch-all can
  // turn it into the "unknown exception" line.
  struct NotAStandardException {};
  BundleStepCalls diskFull = twoArtifactCalls();
  diskFull.collectArtifacts = [](const fs::path& filesDir) -> std::vector<BundleFileEntry> {
    // Leaves a half-finished artifact behind, so that the cleanup has a staging directory with
    // content to remove.
    testing::writeFile(filesDir / "half.bin", "x");
    throw std::runtime_error("disk full");
  };
  BundleStepCalls oddCollection = twoArtifactCalls();
  oddCollection.collectArtifacts = [](const fs::path&) -> std::vector<BundleFileEntry> {
    throw NotAStandardException{};
  };
  BundleStepCalls manifestThrows = twoArtifactCalls();
  manifestThrows.buildManifest = []() -> std::string {
    throw std::invalid_argument("non-finite value cannot be serialized");
  };
  BundleStepCalls manifestThrowsOdd = twoArtifactCalls();
  manifestThrowsOdd.buildManifest = []() -> std::string { throw NotAStandardException{}; };
  BundleStepCalls dangling = twoArtifactCalls();
  dangling.referencedFiles = [] {
    return std::vector<std::string>{"files/a.json", "files/analysisMesh.json"};
  };
  BundleStepCalls undeclared = twoArtifactCalls();
  undeclared.collectArtifacts = [](const fs::path& filesDir) {
    std::vector<BundleFileEntry> files = writeTwoArtifacts(filesDir);
    // Drops the entry for b.bin while the file stays in staging, which verification has to notice.
    files.pop_back();
    return files;
  };

  // With exact set, errPrefix is the whole error output. Otherwise the message ends in system
  // error text that differs between platforms, and only its start is fixed.
  struct Case {
    const char* name;
    BundleStepCalls calls;
    testing::Fault fault;
    std::string errPrefix;
    bool exact;
  };
  const Case cases[] = {
      {"artifact write fails", diskFull, {}, "quisk-cli: artifact write failed: disk full\n", true},
      {"collection throws a non-standard exception",
       oddCollection,
       {},
       "quisk-cli: internal error: unknown exception\n",
       true},
      {"manifest build throws",
       manifestThrows,
       {},
       "quisk-cli: internal error: non-finite value cannot be serialized\n",
       true},
      {"manifest build throws a non-standard exception",
       manifestThrowsOdd,
       {},
       "quisk-cli: internal error: unknown exception\n",
       true},
      {"a computed record names an unlisted file",
       dangling,
       {},
       "quisk-cli: manifest references an unlisted file: files/analysisMesh.json\n",
       true},
      {"verification fails",
       undeclared,
       {},
       "quisk-cli: undeclared bundle file: files/b.bin\n",
       true},
      {"manifest cannot move in",
       twoArtifactCalls(),
       {"rename", ".staging-1-0/manifest.json"},
       "quisk-cli: cannot publish bundle manifest: ",
       false},
      {"staged bundle cannot be flushed",
       twoArtifactCalls(),
       {"flushFile", ".staging-1-0/files/a.json"},
       "quisk-cli: cannot flush staged bundle: ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const Tree previous = testing::join({testing::previousBundle(), {{"other.txt", "kept"}}});
    testing::buildTree(dir.path(), previous);
    BundleStepCalls calls = c.calls;
    calls.seam = testing::faultySeam(dir.path(), c.fault);
    // The clock value becomes part of the staging name, so 1 gives .staging-1-0, the name used by
    // the fault paths above. It has to be set after the seam is assigned, since that assignment
    // replaces the clock as well.
    calls.seam.monotonicNanoseconds = [] { return std::int64_t{1}; };
    const RunResult r = run(dir.path(), 0, calls);
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.out, "");
    if (c.exact) {
      EXPECT_EQ(r.err, c.errPrefix);
    } else {
      EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
      // One byte is the newline, so a size above prefix plus one means that some error text
      // follows the prefix.
      EXPECT_GT(r.err.size(), c.errPrefix.size() + 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      EXPECT_EQ(r.err.back(), '\n');
    }
    // The one comparison covers the old bundle, the unrelated other.txt and the absence of any
    // staging directory.
    EXPECT_EQ(testing::snapshotTree(dir.path()), previous);
  }
}

// The data reaches stable storage before the first rename, and the renames sit inside the
// watchdog's commit window; the manifest is printed only after the window closed.
TEST(RunBundleSteps, FlushesBeforeCommittingAndPrintsAfter) {
  testing::TempDir dir;
  std::vector<std::string> log;
  BundleStepCalls calls = twoArtifactCalls();
  // A default Fault has an empty operation and matches nothing, so this seam does the real work
  // and only records it.
  calls.seam = testing::faultySeam(dir.path(), testing::Fault{}, &log);
  calls.seam.monotonicNanoseconds = [] { return std::int64_t{2}; };
  calls.commit = {[&log] { log.push_back("beginCommit"); }, [&log] { log.push_back("endCommit"); }};
  LoggedFlush outBuffer(log);
  std::ostream out(&outBuffer);
  std::ostringstream err;
  calls.buildManifest = [&] {
    log.push_back("buildManifest");
    return kManifest;
  };
  ASSERT_EQ(runBundleSteps(dir.path().u8string(), 0, "quisk-cli", calls, out, err), 0) << err.str();
  ASSERT_FALSE(log.empty());
  // Being the last entry also means that no rename, removal or flush follows the printing.
  EXPECT_EQ(log.back(), "stdout flushed: " + kManifest);
  EXPECT_EQ(std::count(log.begin(), log.end(), "endCommit"), 1);

  std::vector<std::string> flushes;
  for (const std::string& call : log) {
    if (call.rfind("flush", 0) == 0) flushes.push_back(call);
  }
  ASSERT_EQ(flushes.size(), 5u);
  // The two artifact files may be flushed in either order, so only they are sorted. The other
  // three keep their order: the files directory after its content, then the manifest, then the
  // staging directory.
  std::sort(flushes.begin(), flushes.begin() + 2);
  EXPECT_EQ(flushes, (std::vector<std::string>{
                         "flushFile .staging-2-0/files/a.json",
                         "flushFile .staging-2-0/files/b.bin", "flushDirectory .staging-2-0/files",
                         "flushFile .staging-2-0/manifest.json", "flushDirectory .staging-2-0"}));
  // Gives the index of the first matching entry, or log.size() if there is none. A missing
  // beginCommit therefore lies beyond each rename and fails the check in the loop.
  const auto at = [&log](const std::string& call) {
    return std::find(log.begin(), log.end(), call) - log.begin();
  };
  const auto lastFlush = at("flushDirectory .staging-2-0");
  EXPECT_LT(at("buildManifest"), at("flushFile .staging-2-0/files/a.json"));
  EXPECT_LT(lastFlush, at("beginCommit"));
  // The last index belongs to the flush of standard output, so the window must have closed before
  // it.
  EXPECT_LT(at("endCommit"), static_cast<std::ptrdiff_t>(log.size() - 1));
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("rename ", 0) == 0) {
      EXPECT_GT(static_cast<std::ptrdiff_t>(i), at("beginCommit")) << log[i];
      EXPECT_LT(static_cast<std::ptrdiff_t>(i), at("endCommit")) << log[i];
    }
  }
}

}  // namespace
}  // namespace veltis
