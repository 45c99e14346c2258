#pragma once
// Both programs' command line: the parse, the usage text and the profile names.

#include <ostream>
#include <string>

#include "run/text/analysis_mode.h"

namespace veltis {

// The parsed command line of both programs. Paths are narrow UTF-8 texts, taken unchanged.
struct CommandLineOptions {
  AnalysisMode mode = AnalysisMode::analyse;  // copied from the program, never from an argument
  std::string input;                          // --input: the source STL; empty when not given
  std::string out;                            // --out: the bundle directory; empty when not given
  bool help = false;                          // -h or --help
  bool version = false;                       // --version
};

// Parses argv[1..argc-1] into `options` (argv[0], the program path, is skipped). Returns true
// when the command line is usable; on false `error` holds the one message to print (it replaces
// what was there) and `options` is partly filled. Options are whole arguments, matched case
// by case and byte for byte; the first error ends the parse. --help and --version need neither
// --input nor --out, but every argument must still be valid.
bool parseCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                      CommandLineOptions& options, std::string& error);

// Reads the value of the option at argv[position] into `value`, advancing `position` to it. The
// value is taken as it is, even when it looks like an option. Fails with "<option> requires a
// value" when the option is the last argument.
bool takeOptionValue(int argc, const char* const* argv, int& position, const std::string& option,
                     std::string& value, std::string& error);

// Writes the usage text (8 lines, descriptions from column 22) naming `toolName`.
void printUsage(std::ostream& out, const std::string& toolName);

// "volume" for the volume mode, "analyse" for every other value.
std::string profileName(AnalysisMode mode);

}  // namespace veltis
