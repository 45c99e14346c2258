// The two programs and the test harness run as child processes, checked on exit code and both
// streams byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run/text/analysis_mode.h"
#include "run/text/command_line.h"
#include "run/text/release_identity.h"
#include "testing/file_bytes.h"
#include "testing/mesh_fixtures.h"
#include "testing/process_run.h"
#include "testing/stl_builder.h"
#include "testing/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace veltis {
namespace {

using testing::ProcessResult;
using testing::runProcess;

// The name must be the one the program puts in front of its messages, since expected texts are
// built from it. The mode decides which table rows apply and how many bundle files are expected.
struct Program {
  const char* toolName;
  const char* path;
  AnalysisMode mode;
};

const Program kTarvo{"tarvo-cli", VELTIS_TARVO_CLI, AnalysisMode::volume};
const Program kQuisk{"quisk-cli", VELTIS_QUISK_CLI, AnalysisMode::analyse};
const Program kPrograms[] = {kTarvo, kQuisk};

// Shared by the command-line table and the rejected-run test, so both expect the same wording.
const char kMissingInputMessage[] = "failed to open STL";

#if defined(_WIN32)
const char kTarget[] = "windows-x64";
#else
const char kTarget[] = "linux-x64";
#endif

// Calls printUsage in this process, so the expected text follows any rewording of the usage. The
// tests therefore check when and on which stream it appears, not how it reads.
std::string usageText(const std::string& toolName) {
  std::ostringstream out;
  printUsage(out, toolName);
  return out.str();
}

std::filesystem::path samplePath() {
  return std::filesystem::path(VELTIS_SOURCE_DIR) / "examples" / "sample_block.stl";
}

enum class Tools { both, tarvoOnly, quiskOnly };
enum class Out { nothing, usage };

// One invocation: what it prints on standard output, and the message line (tool name and ": "
// put in front) that standard error holds; the usage text follows that line after a usage error.
struct ArgumentCase {
  const char* name;
  Tools tools;
  std::vector<std::string> arguments;
  int exitCode;
  Out out;
  std::string errorMessage;  // empty: standard error stays empty
  // Read only when errorMessage is not empty; a row without a message expects no usage text on
  // standard error whatever this says.
  bool usageAfterError;
};

TEST(ProgramTest, AnswersEachCommandLine) {
  // u8string gives UTF-8 bytes on every platform, while string() on Windows would convert to the
  // active code page.
  const std::string input = samplePath().u8string();
  // The rows also pin how values are taken: in {"--input", "--out", "d"} the text "--out" becomes
  // the value of --input, so "d" is left over and is the argument reported. Help wins over
  // --version, but not over an unknown argument.
  const ArgumentCase cases[] = {
      {"no arguments", Tools::both, {}, 2, Out::nothing, "--input is required", true},
      {"input only", Tools::both, {"--input", input}, 2, Out::nothing, "--out is required", true},
      {"help with valid options",
       Tools::both,
       {"--input", input, "--help", "--out", "d"},
       0,
       Out::usage,
       "",
       false},
      {"short help", Tools::both, {"-h"}, 0, Out::usage, "", false},
      {"help wins over version", Tools::both, {"--help", "--version"}, 0, Out::usage, "", false},
      {"help with an unknown argument",
       Tools::both,
       {"--help", "--bogus"},
       2,
       Out::nothing,
       "unknown argument: --bogus",
       true},
      {"value joined by an equals sign",
       Tools::both,
       {"--input=x"},
       2,
       Out::nothing,
       "unknown argument: --input=x",
       true},
      {"option text taken as a value",
       Tools::both,
       {"--input", "--out", "d"},
       2,
       Out::nothing,
       "unknown argument: d",
       true},
      {"out last",
       Tools::both,
       {"--input", "a", "--out"},
       2,
       Out::nothing,
       "--out requires a value",
       true},
      {"profile last",
       Tools::both,
       {"--input", "a", "--out", "d", "--profile"},
       2,
       Out::nothing,
       "--profile requires a value",
       true},
      {"empty input",
       Tools::both,
       {"--input", "", "--out", "d"},
       2,
       Out::nothing,
       "--input is required",
       true},
      {"volume profile refused by both",
       Tools::both,
       {"--profile", "volume", "--input", "a", "--out", "b"},
       2,
       Out::nothing,
       "unsupported profile: volume",
       true},
      {"analyse profile refused by tarvo-cli",
       Tools::tarvoOnly,
       {"--profile", "analyse", "--input", "a", "--out", "b"},
       2,
       Out::nothing,
       "unsupported profile: analyse",
       true},
      {"profile case matters",
       Tools::quiskOnly,
       {"--profile", "Analyse", "--input", "a", "--out", "b"},
       2,
       Out::nothing,
       "unsupported profile: Analyse",
       true},
      {"analyse profile accepted by quisk-cli, then the missing input is rejected",
       Tools::quiskOnly,
       {"--profile", "analyse", "--input", "no-such-part.stl", "--out", "b"},
       2,
       Out::nothing,
       kMissingInputMessage,
       false},
  };
  for (const ArgumentCase& c : cases) {
    for (const Program& program : kPrograms) {
      // Twelve rows run for both programs and three for one only, which makes 27 child processes
      // in all.
      if ((c.tools == Tools::tarvoOnly && program.mode != AnalysisMode::volume) ||
          (c.tools == Tools::quiskOnly && program.mode != AnalysisMode::analyse)) {
        continue;
      }
      SCOPED_TRACE(std::string(program.toolName) + ": " + c.name);
      const ProcessResult result = runProcess(program.path, c.arguments);
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_EQ(result.out, c.out == Out::usage ? usageText(program.toolName) : "");
      // For tarvo-cli and "--out requires a value" this builds "tarvo-cli: --out requires a
      // value\n" followed by the usage text. A missing input file gives the message line alone,
      // because the command line itself was valid.
      std::string err;
      if (!c.errorMessage.empty()) {
        err = std::string(program.toolName) + ": " + c.errorMessage + "\n";
        if (c.usageAfterError) err += usageText(program.toolName);
      }
      EXPECT_EQ(result.err, err);
    }
  }
}

TEST(ProgramTest, PrintsTheReleaseIdentityOfItsBuild) {
  std::string sharedTail;
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.toolName);
    const ProcessResult result = runProcess(program.path, {"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // The braces are escaped because a regular expression would otherwise read them as a repeat
    // count. The tool and profile names go in unescaped, so they must hold no characters special
    // to a pattern.
    const std::string head = std::string("\\{\"tool\":\"") + program.toolName +
                             "\",\"profile\":\"" + profileName(program.mode) + "\",";
    const std::regex line(
        head + "\"schemaVersion\":1,\"engine\":\"mesh\",\"target\":\"" + kTarget +
        "\","
        "\"compiler\":\"gcc [0-9]+\\.[0-9]+\\.[0-9]+\","
        "\"kernelSourceDigest\":\"sha256:[0-9a-f]{64}\",\"buildId\":\"sha256:[0-9a-f]{64}\","
        "\"sourceRevision\":\"[0-9a-f]{40}\",\"sourceDirty\":(true|false)\\}\n");
    // regex_match must cover the whole output, so a second line or a lost final newline fails
    // here. The pattern fixes only the form of the digests and the revision; the comparison that
    // follows fixes their values.
    EXPECT_TRUE(std::regex_match(result.out, line)) << result.out;

    // The same values as this test executable, built in the same configuration.
    std::ostringstream expected;
    writeReleaseIdentityLine(expected, program.toolName, program.mode);
    EXPECT_EQ(result.out, expected.str());

    // Both programs agree on everything after tool and profile.
    const std::string tail = result.out.substr(result.out.find("\"schemaVersion\""));
    // The first program's tail becomes the reference, so its own comparison holds trivially. The
    // check has its effect on the second program.
    if (sharedTail.empty()) sharedTail = tail;
    EXPECT_EQ(tail, sharedTail);
  }
}

TEST(ProgramTest, RejectedRunLeavesTheOutputDirectoryUncreated) {
  const veltis::testing::TempDir temp;
  // One path serves both programs because neither may create it; a directory left by the first
  // would make the second's check fail too.
  const std::filesystem::path out = temp.path() / "bundle";
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.toolName);
    const ProcessResult result = runProcess(
        program.path, {"--input", (temp.path() / "none.stl").u8string(), "--out", out.u8string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string(program.toolName) + ": " + kMissingInputMessage + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(ProgramTest, LoadedRunPublishesTheWholeBundle) {
  const veltis::testing::TempDir temp;
  // Both programs publish to the same directory, so the second run must replace the first bundle.
  // A file left behind that the new manifest does not name fails the listing check.
  const std::filesystem::path out = temp.path() / "bundle";
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.toolName);
    const ProcessResult result =
        runProcess(program.path, {"--input", samplePath().u8string(), "--out", out.u8string()});
    // A partial analysis still publishes its bundle, so 3 is accepted beside 0. The code then
    // decides whether standard error must be empty or hold the one status line.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 3) << result.exitCode << result.err;
    const std::string manifest = veltis::testing::readFileBytes(out / "manifest.json");
    EXPECT_EQ(result.out, manifest);
    EXPECT_EQ(result.err, result.exitCode == 3 ? std::string(program.toolName) +
                                                     ": analysis incomplete (status=partial)\n"
                                               : std::string());
    // Every file in files/ is listed, and the artifacts list all 14 records.
    std::size_t fileCount = 0;
    // This goes from the directory to the manifest, so it finds unlisted files but not missing
    // ones; the fixed count after the loop covers those.
    for (const auto& entry : std::filesystem::directory_iterator(out / "files")) {
      ++fileCount;
      EXPECT_NE(manifest.find("\"path\":\"files/" + entry.path().filename().u8string() + "\""),
                std::string::npos)
          << entry.path();
    }
    EXPECT_EQ(fileCount, program.mode == AnalysisMode::analyse ? 25u : 16u);
    std::size_t records = 0;
    // Counts records by their opening text, which works only while "type" is the first key of a
    // record and the JSON has no spaces. Searching again from at + 1 steps past the match just
    // counted.
    for (std::size_t at = manifest.find("{\"type\":"); at != std::string::npos;
         at = manifest.find("{\"type\":", at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, 14u);
  }
}

// The harness runs the real driver with a deadline of a few milliseconds and a stand-in analysis.
struct HarnessCase {
  const char* name;
  const char* tool;
  const char* deadlineMs;
  const char* analysis;
  std::vector<std::string> arguments;
  int exitCode;
  Out out;
  std::string err;  // the whole of standard error, tool name included
};

TEST(ProgramTest, GuardsEveryRealRunAndNothingElse) {
  const HarnessCase cases[] = {
      // An analysis that outlasts its deadline ends the process silently with 5.
      {"analysis outlasts the deadline",
       "quisk-cli",
       "200",
       "sleep",
       {"--input", "a.stl", "--out", "d"},
       5,
       Out::nothing,
       ""},
      // A deadline of zero ends every run that starts a watchdog, so these answers prove that
      // help, version and usage errors start none.
      {"zero deadline run",
       "tarvo-cli",
       "0",
       "sleep",
       {"--input", "a.stl", "--out", "d"},
       5,
       Out::nothing,
       ""},
      {"zero deadline help", "tarvo-cli", "0", "pipeline", {"--help"}, 0, Out::usage, ""},
      {"zero deadline usage error",
       "tarvo-cli",
       "0",
       "pipeline",
       {"--input", "a.stl"},
       2,
       Out::nothing,
       "tarvo-cli: --out is required\n" + usageText("tarvo-cli")},
  };
  for (const HarnessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The harness takes tool, deadline and analysis first, then the program's own arguments:
    // "quisk-cli 200 sleep --input a.stl --out d" for the first row.
    std::vector<std::string> arguments{c.tool, c.deadlineMs, c.analysis};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult result = runProcess(VELTIS_RUN_HARNESS, arguments);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out == Out::usage ? usageText(c.tool) : "");
    EXPECT_EQ(result.err, c.err);
  }
  // --version is answered under a zero deadline as well.
  const ProcessResult version =
      runProcess(VELTIS_RUN_HARNESS, {"quisk-cli", "0", "pipeline", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test. The full identity
  // line is checked in the test of the real programs.
  EXPECT_EQ(version.out.rfind("{\"tool\":\"quisk-cli\"", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST(ProgramTest, ReportsAnExceptionFromTheAnalysisAsAnInternalError) {
  const veltis::testing::TempDir temp;
  const std::filesystem::path out = temp.path() / "bundle";
  // The first expected line contains what libstdc++ returns from what() for std::bad_alloc;
  // another standard library may word it differently.
  const struct {
    const char* analysis;
    const char* err;
  } cases[] = {
      {"throw-bad-alloc", "quisk-cli: internal error: std::bad_alloc\n"},
      {"throw-unknown", "quisk-cli: internal error: unknown exception\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.analysis);
    // The deadline of 60000 ms is long enough that the watchdog does not end the run with 5 before
    // the exception is reported with 4.
    const ProcessResult result =
        runProcess(VELTIS_RUN_HARNESS,
                   {"quisk-cli", "60000", c.analysis, "--input", "a.stl", "--out", out.u8string()});
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

#if !defined(_WIN32)
// How a child differs from runProcess's: a limit on the size of every file it writes, or a
// standard output that is a pipe nobody reads (its read end closed before the child starts).
struct ChildSetting {
  // The defaults ask for no size limit and a readable standard output, so a test sets only the
  // field it is about.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool stdoutUnread = false;
};

// Forks, points the child's streams at files in a temporary directory, waits for it to end and
// only then reads them. With files, a child that prints a lot cannot block on a full pipe while
// this process waits. If the pipe, the fork or the wait fails, a default ProcessResult comes back.
ProcessResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                       const ChildSetting& setting) {
  const veltis::testing::TempDir streams;
  const std::string outPath = (streams.path() / "stdout").string();
  const std::string errPath = (streams.path() / "stderr").string();
  std::vector<std::string> texts{program};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside texts, which must not grow or change from here on.
  // The array is built before fork because allocating memory in the child is not allowed between
  // fork and exec in a threaded process.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  int pipeEnds[2] = {-1, -1};
  if (setting.stdoutUnread) {
    if (pipe(pipeEnds) != 0) return {};
    // Closed before fork so that the child does not inherit a copy. With no read end open
    // anywhere, a write to the pipe fails with EPIPE instead of filling the buffer.
    close(pipeEnds[0]);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = setting.stdoutUnread
                        ? pipeEnds[1]
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time. Code 126 marks a failed setup and 127 a failed execv, so
    // neither passes for an expected result.
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) _exit(126);
    // Sets the soft and the hard limit together. Limits survive execv, so this one holds for the
    // program and also covers the files that receive its redirected streams.
    const rlimit limit{setting.fileSizeLimit, setting.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The child has its own copy of the write end; dropping this one keeps descriptors from piling
  // up in the test process.
  if (setting.stdoutUnread) close(pipeEnds[1]);
  ProcessResult result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  // A child killed by a signal is reported as -1. A program that died of SIGXFSZ or SIGPIPE thus
  // fails the tests that expect 4 or 0.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // With an unread pipe as standard output the file was never created, so result.out keeps its
  // default.
  if (std::filesystem::exists(outPath)) result.out = veltis::testing::readFileBytes(outPath);
  result.err = veltis::testing::readFileBytes(errPath);
  return result;
}

// A box from 0 to 10 on each axis, for tests that need a run ending in exactly 0; the sample
// block's run is also allowed to end in 3.
std::filesystem::path writeCube(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "cube.stl";
  veltis::testing::writeBytes(path, veltis::testing::binaryStl(veltis::testing::stlTrianglesOf(
                                        veltis::testing::boxMesh({0, 0, 0}, {10, 10, 10}))));
  return path;
}

// Every file below `root` with its bytes, and every directory, by relative path.
std::map<std::string, std::string> treeOf(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).generic_string();
    // The marker gives directories an entry of their own, so an empty directory that appears or
    // vanishes changes the map as well.
    tree[name] = entry.is_directory() ? "<dir>" : veltis::testing::readFileBytes(entry.path());
  }
  return tree;
}

// A file over the process's size limit: the write comes back as an error (SIGXFSZ is ignored),
// the run ends with exit 4 and the bundle it would have replaced stays as it was.
TEST(ProgramTest, AFileOverTheSizeLimitEndsTheRunAndKeepsThePreviousBundle) {
  const veltis::testing::TempDir temp;
  const std::filesystem::path cube = writeCube(temp.path());
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.toolName);
    // Each program has its own directory, so the bundle at stake is the one it published itself.
    const std::filesystem::path out = temp.path() / program.toolName;
    const ProcessResult first =
        runProcess(program.path, {"--input", cube.u8string(), "--out", out.u8string()});
    // Stops the test here, because without a first bundle there is nothing whose survival could be
    // checked.
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto before = treeOf(out);
    // The sample block's mesh buffers pass 8 KiB; the cube's bundle is not rewritten.
    ChildSetting limited;
    limited.fileSizeLimit = 8192;
    const ProcessResult result = runChild(
        program.path, {"--input", samplePath().u8string(), "--out", out.u8string()}, limited);
    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.out, "");
    const std::string prefix = std::string(program.toolName) +
                               ": artifact write failed: failed to write artifact output: ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    // The first newline must be the last character, which means exactly one line. Empty text would
    // pass, as both sides are then npos, but it fails the prefix check before this.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the bytes of both bundles.
    EXPECT_TRUE(treeOf(out) == before) << "the previous bundle changed";
  }
}

// A standard output nobody reads (SIGPIPE is ignored): the bundle is published, one line says the
// manifest could not be printed, and the exit code is the publication's.
TEST(ProgramTest, AClosedStandardOutputLeavesThePublishedBundleAndItsCode) {
  const veltis::testing::TempDir temp;
  const std::filesystem::path cube = writeCube(temp.path());
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.toolName);
    const std::filesystem::path out = temp.path() / program.toolName;
    ChildSetting unread;
    unread.stdoutUnread = true;
    const ProcessResult result =
        runChild(program.path, {"--input", cube.u8string(), "--out", out.u8string()}, unread);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err,
              std::string(program.toolName) + ": cannot print manifest to standard output\n");
    // Looks on disk because the manifest could not arrive through the closed pipe.
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "manifest.json"));
  }
}
#endif

}  // namespace
}  // namespace veltis
