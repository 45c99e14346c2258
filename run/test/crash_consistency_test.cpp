// A real publication of bundle B over a published bundle A, cut off by std::_Exit right after each
// of its renames and removals in turn (a test build of the analyse-mode program, run as its own
// process): whatever the cut left, the next run's recovery leaves exactly one complete bundle, A
// or B, and nothing of the publication. The same for publications made to fail at each of their
// renames and cut off during the rollback. The slow tests run the whole next run after every cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "run/bundle/publish_recovery.h"
#include "run/test/bundle_check.h"
#include "run/test/publish_cut_run.h"
#include "testing/file_bytes.h"
#include "testing/temp_dir.h"

namespace veltis {
namespace {
namespace fs = std::filesystem;
using testing::joined;
using testing::kCutExit;
using testing::publicationLeftovers;
using testing::published;

// The operation a cut run names, staging directory names shown as in describeOutputState.
std::string operationOf(const testing::ProcessResult& cut) {
  const std::string prefix = "cut after ";
  const std::size_t line = cut.err.rfind(prefix);
  if (line == std::string::npos) return "?";
  std::string operation = cut.err.substr(cut.err.find(": ", line) + 2);
  if (!operation.empty() && operation.back() == '\n') operation.pop_back();
  return std::regex_replace(operation, std::regex("\\.staging-[0-9-]+"), ".staging-*");
}

// Every operation a run logged, in order, staging directory names shown as in
// describeOutputState.
std::vector<std::string> operationsOf(const testing::ProcessResult& run) {
  std::vector<std::string> operations;
  const std::regex line("op ([0-9]+): (.*)");
  std::size_t at = 0;
  while (at < run.err.size()) {
    std::size_t end = run.err.find('\n', at);
    if (end == std::string::npos) end = run.err.size();
    std::smatch match;
    const std::string text = run.err.substr(at, end - at);
    if (std::regex_match(text, match, line)) {
      operations.push_back(
          std::regex_replace(match[2].str(), std::regex("\\.staging-[0-9-]+"), ".staging-*"));
    }
    at = end + 1;
  }
  return operations;
}

bool isRename(const std::string& operation) { return operation.rfind("rename ", 0) == 0; }

std::string numberList(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

struct CutRow {
  int k = 0;
  std::string operation;  // the operation the process was cut after
  std::string state;      // what the cut left
  std::string recovered;  // the bundle the recovery left
};

// The two reference publications, made once for the suite.
class CrashConsistency : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new testing::TempDir();
    runs_ = new testing::RealPublications();
    testing::prepareRealPublications(temp_->path(), *runs_);
  }
  static void TearDownTestSuite() {
    delete runs_;
    delete temp_;
  }
  void SetUp() override {
    if (!runs_->bundleA.complete || !runs_->bundleB.complete) {
      GTEST_FAIL() << "the reference publications failed";
    }
  }

  static testing::TempDir* temp_;
  static testing::RealPublications* runs_;
};

testing::TempDir* CrashConsistency::temp_ = nullptr;
testing::RealPublications* CrashConsistency::runs_ = nullptr;

// The check the table relies on tells a whole bundle from a damaged one.
TEST_F(CrashConsistency, TheCheckRefusesADamagedBundle) {
  const testing::RealPublications& runs = *runs_;
  const fs::path out = temp_->path() / "damaged";
  struct Damage {
    const char* what;
    void (*apply)(const fs::path& out, const testing::RealPublications& runs);
  };
  const Damage damages[] = {
      {"one byte of a listed file changed",
       [](const fs::path& dir, const testing::RealPublications&) {
         std::string bytes = testing::readFileBytes(dir / "files" / "acceptedMesh.stl");
         bytes[100] = static_cast<char>(bytes[100] ^ 1);
         testing::writeFileBytes(dir / "files" / "acceptedMesh.stl", bytes);
       }},
      {"a listed file missing",
       [](const fs::path& dir, const testing::RealPublications&) {
         fs::remove(dir / "files" / "analysisMesh.json");
       }},
      {"an unlisted file in files/",
       [](const fs::path& dir, const testing::RealPublications&) {
         testing::writeFileBytes(dir / "files" / "extra.bin", "x");
       }},
      {"manifest.json cut short",
       [](const fs::path& dir, const testing::RealPublications&) {
         const std::string text = testing::readFileBytes(dir / "manifest.json");
         testing::writeFileBytes(dir / "manifest.json", text.substr(0, text.size() / 2));
       }},
      {"the other bundle's manifest",
       [](const fs::path& dir, const testing::RealPublications& references) {
         testing::writeFileBytes(dir / "manifest.json",
                                 testing::readFileBytes(references.referenceB / "manifest.json"));
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    runs.placePreviousBundle(out);
    ASSERT_EQ(runs.bundleFound(out), "A");
    damage.apply(out, runs);
    EXPECT_EQ(runs.bundleFound(out).rfind("incomplete: ", 0), 0u) << runs.bundleFound(out);
  }
}

TEST_F(CrashConsistency, EveryCutOfAPublicationRecoversOneWholeBundle) {
  const testing::RealPublications& runs = *runs_;
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  std::vector<CutRow> rows;
  bool finished = false;
  // A publication over a bundle makes about a dozen renames and removals; the bound only stops a
  // run that never finishes.
  for (int k = 1; k <= 64 && !finished; ++k) {
    SCOPED_TRACE("cut after operation " + std::to_string(k));
    runs.placePreviousBundle(out);
    const testing::ProcessResult cut = runs.publish(out, "B", k);
    if (published(cut.exitCode)) {
      // k is past the last operation: the publication ran to its end.
      finished = true;
      EXPECT_EQ(runs.bundleFound(out), "B");
      EXPECT_EQ(joined(publicationLeftovers(out)), "");
      break;
    }
    ASSERT_EQ(cut.exitCode, kCutExit) << cut.err;
    CutRow row;
    row.k = k;
    row.operation = operationOf(cut);
    row.state = testing::describeOutputState(out);

    // The recovery on its own, as the next run starts it.
    StagingPaths paths;
    paths.outputDir = fs::absolute(out);
    std::string error;
    ASSERT_TRUE(recoverInterruptedPublish(paths, error)) << error;
    row.recovered = runs.bundleFound(out);
    EXPECT_TRUE(row.recovered == "A" || row.recovered == "B") << row.state << ": " << row.recovered;
    EXPECT_EQ(joined(publicationLeftovers(out)), "") << row.state;
    rows.push_back(row);
  }
  EXPECT_TRUE(finished);

  std::cout << "k | cut after | state left | recovered\n";
  for (const CutRow& row : rows) {
    std::cout << row.k << " | " << row.operation << " | " << row.state << " | " << row.recovered
              << '\n';
  }
  // The new bundle takes over exactly at one cut and stays: A before the commit point, B after.
  bool seenB = false;
  for (const CutRow& row : rows) {
    if (seenB) {
      EXPECT_EQ(row.recovered, "B") << "k " << row.k;
    }
    seenB = seenB || row.recovered == "B";
  }
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front().recovered, "A");
  EXPECT_EQ(rows.back().recovered, "B");
}

// A publication of B over A made to fail at each of its renames (the move back of the new files
// and the rollback's own renames failing too, each in turn), then cut off after each operation of
// the rollback and clean-up that follows: the next run's recovery leaves A or B whole and nothing
// of the publication.
TEST_F(CrashConsistency, EveryCutOfAFailedPublicationRecoversOneWholeBundle) {
  const testing::RealPublications& runs = *runs_;
  const testing::TempDir temp;
  const fs::path out = temp.path() / "out";
  const auto recoveredBundle = [&](const std::string& state) {
    StagingPaths paths;
    paths.outputDir = fs::absolute(out);
    std::string error;
    EXPECT_TRUE(recoverInterruptedPublish(paths, error)) << state << ": " << error;
    const std::string found = runs.bundleFound(out);
    EXPECT_TRUE(found == "A" || found == "B") << state << ": " << found;
    EXPECT_EQ(joined(publicationLeftovers(out)), "") << state;
    return found;
  };
  const auto failedRun = [&](const std::vector<int>& fail, int cutAfter) {
    runs.placePreviousBundle(out);
    return runs.publish(out, "B", cutAfter, "0", numberList(fail));
  };

  // The renames of a whole publication, numbered as it makes them.
  runs.placePreviousBundle(out);
  const testing::ProcessResult whole = runs.publish(out, "B", 0);
  ASSERT_TRUE(published(whole.exitCode)) << whole.err;
  const std::vector<std::string> wholeOperations = operationsOf(whole);
  std::vector<std::vector<int>> failures;
  for (std::size_t i = 0; i < wholeOperations.size(); ++i) {
    if (isRename(wholeOperations[i])) failures.push_back({static_cast<int>(i) + 1});
  }
  ASSERT_EQ(failures.size(), 4u) << whole.err;
  // With each, every rename its failure goes on to make fails as well, one at a time.
  const std::size_t singleFailures = failures.size();
  for (std::size_t f = 0; f < singleFailures; ++f) {
    const int k = failures[f].front();
    const std::vector<std::string> operations = operationsOf(failedRun({k}, 0));
    for (std::size_t j = static_cast<std::size_t>(k); j < operations.size(); ++j) {
      if (isRename(operations[j])) failures.push_back({k, static_cast<int>(j) + 1});
    }
  }

  std::vector<std::string> table;
  int cuts = 0;
  bool removedOneByOne = false;
  for (const std::vector<int>& fail : failures) {
    const std::string failing = numberList(fail);
    SCOPED_TRACE("failing operations " + failing);
    const testing::ProcessResult failed = failedRun(fail, 0);
    ASSERT_EQ(failed.exitCode, 4) << failed.err;
    const std::vector<std::string> operations = operationsOf(failed);
    std::string failedNames;
    for (int n : fail)
      failedNames +=
          (failedNames.empty() ? "" : " + ") + operations[static_cast<std::size_t>(n) - 1];
    const std::string failedState = testing::describeOutputState(out);
    table.push_back("failing " + failedNames + ", uncut | " + failedState + " | " +
                    recoveredBundle(failedState));
    for (int m = fail.back(); m <= static_cast<int>(operations.size()); ++m) {
      SCOPED_TRACE("cut after operation " + std::to_string(m));
      const testing::ProcessResult cut = failedRun(fail, m);
      ASSERT_EQ(cut.exitCode, kCutExit) << cut.err;
      const std::string state = testing::describeOutputState(out);
      const std::string operation = operationOf(cut);
      removedOneByOne = removedOneByOne || operation.rfind("remove files/", 0) == 0;
      table.push_back("failing " + failing + ", cut after " + std::to_string(m) + " " + operation +
                      " | " + state + " | " + recoveredBundle(state));
      ++cuts;
    }
  }
  std::cout << "failed publication | state left | recovered\n";
  for (const std::string& row : table) std::cout << row << '\n';
  std::cout << cuts << " cuts of " << failures.size() << " failed publications\n";
  // The move back failing takes the new files out one by one, and that path was cut too.
  EXPECT_TRUE(removedOneByOne);
}

}  // namespace
}  // namespace veltis
