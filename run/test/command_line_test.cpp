/*
 * Feeds argument lists to parseCommandLine and compares the resulting options, or the exact error
 * text, with what is expected. The parse helper builds the argument array and gathers the return
 * value, options and error in one Parsed, which the tests then inspect. The usage text and the
 * profile names are checked by calling their functions directly.
 */
#include "run/text/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace veltis {
namespace {

struct Parsed {
  bool ok = false;
  CommandLineOptions options;
  std::string error;
};

// The list is taken by value so that the program name can be put in front as argv[0].
Parsed parse(AnalysisMode mode, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/some/program/path");
  std::vector<const char*> argv;
  // These pointers refer to the strings inside arguments, so the insertion has to come first: it
  // moves the elements and could leave earlier pointers dangling.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  Parsed parsed;
  // Old text is planted here so that a failing parse which leaves the error untouched, or appends
  // to it, does not match the expected message.
  parsed.error = "left from before";
  parsed.ok = parseCommandLine(static_cast<int>(argv.size()), argv.data(), mode, parsed.options,
                               parsed.error);
  return parsed;
}

TEST(CommandLineTest, PrintsTheUsageTextOfEitherTool) {
  for (const std::string tool : {"tarvo-cli", "quisk-cli"}) {
    SCOPED_TRACE(tool);
    std::ostringstream out;
    printUsage(out, tool);
    // The whole text is compared, so a change in spacing or order fails too. Only the tool name
    // varies; the profile line is the same for both tools.
    EXPECT_EQ(out.str(), "Usage: " + tool +
                             " --input <source.stl> --out <bundle-dir> [options]\n"
                             "\n"
                             "Options:\n"
                             "  --input <path>     Source STL file (required)\n"
                             "  --out <dir>        Bundle output directory (required)\n"
                             "  --profile <name>   analyse profile (quisk-cli only)\n"
                             "  --version          Print release identity JSON and exit\n"
                             "  --help             Show this message\n");
  }
}

TEST(CommandLineTest, FillsTheOptions) {
  const Parsed parsed =
      parse(AnalysisMode::volume, {"--input", "first.stl", "--out", "d", "--input", "second.stl"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.mode, AnalysisMode::volume);
  EXPECT_EQ(parsed.options.input, "second.stl");  // a repeated option: the later value wins
  EXPECT_EQ(parsed.options.out, "d");
  EXPECT_FALSE(parsed.options.help);
  EXPECT_FALSE(parsed.options.version);

  // The value is taken as it is, whatever it looks like.
  const Parsed odd = parse(AnalysisMode::analyse, {"--input", "--out", "--out", "-h"});
  // The first --input consumes "--out" as its value, and the following --out consumes "-h", so no
  // help request is left over.
  ASSERT_TRUE(odd.ok) << odd.error;
  EXPECT_EQ(odd.options.input, "--out");
  EXPECT_EQ(odd.options.out, "-h");
  EXPECT_FALSE(odd.options.help);
}

TEST(CommandLineTest, AnswersHelpAndVersionWithoutPaths) {
  // Neither flag ends the parsing: -h is still seen after --version, and both are recorded.
  const Parsed both = parse(AnalysisMode::analyse, {"--version", "-h"});
  ASSERT_TRUE(both.ok) << both.error;
  EXPECT_TRUE(both.options.help);
  EXPECT_TRUE(both.options.version);

  // --out is absent here, yet the parse succeeds, because a version request lifts the demand for
  // both paths.
  const Parsed version = parse(AnalysisMode::volume, {"--version", "--input", "a"});
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_TRUE(version.options.version);
  EXPECT_FALSE(version.options.help);
}

// Errors in the arguments themselves come in the order given, so "-x" is reported before the bad
// profile after it. Missing paths are reported with input before out, and an empty input counts as
// missing. In volume mode even the profile "volume" is refused, with both paths supplied so that
// nothing else can be the cause.
TEST(CommandLineTest, ReportsTheFirstError) {
  const struct {
    const char* name;
    AnalysisMode mode;
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
      {"nothing", AnalysisMode::analyse, {}, "--input is required"},
      {"empty input", AnalysisMode::analyse, {"--input", "", "--out", "d"}, "--input is required"},
      {"no out", AnalysisMode::analyse, {"--input", "a"}, "--out is required"},
      {"input last", AnalysisMode::analyse, {"--input"}, "--input requires a value"},
      {"unknown before a later error",
       AnalysisMode::analyse,
       {"-x", "--profile", "bad"},
       "unknown argument: -x"},
      {"abbreviation", AnalysisMode::analyse, {"--in", "a"}, "unknown argument: --in"},
      {"profile in volume mode",
       AnalysisMode::volume,
       {"--profile", "volume", "--input", "a", "--out", "d"},
       "unsupported profile: volume"},
      {"profile in other case",
       AnalysisMode::analyse,
       {"--profile", "ANALYSE", "--help"},
       "unsupported profile: ANALYSE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse(c.mode, c.arguments);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.error, c.error);
  }
  // The counterpart of the last case: only the letter case of the profile differs, which shows
  // that the spelling caused the refusal and not the combination with --help.
  const Parsed accepted = parse(AnalysisMode::analyse, {"--profile", "analyse", "--help"});
  EXPECT_TRUE(accepted.ok) << accepted.error;
}

TEST(CommandLineTest, NamesTheProfileOfAMode) {
  EXPECT_EQ(profileName(AnalysisMode::volume), "volume");
  EXPECT_EQ(profileName(AnalysisMode::analyse), "analyse");
  // A number cast to the mode must still yield a name; 7 is expected to fall back to "analyse".
  EXPECT_EQ(profileName(static_cast<AnalysisMode>(7)), "analyse");
}

}  // namespace
}  // namespace veltis
