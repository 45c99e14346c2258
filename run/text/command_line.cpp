/*
 * Reads the arguments in one pass from left to right and stops at the first one it cannot accept.
 * For an option with a value the loop lends its position to takeOptionValue, which moves it onto
 * the value, so the loop's own increment then steps past both. Required options are checked only
 * after the pass, once it is known whether help or version was asked for.
 */
#include "run/text/command_line.h"

namespace veltis {

bool parseCommandLine(int argc, const char* const* argv, AnalysisMode mode,
                      CommandLineOptions& options, std::string& error) {
  // Clearing first keeps values of an earlier parse out of a reused object.
  options = CommandLineOptions{};
  options.mode = mode;
  for (int position = 1; position < argc; ++position) {
    const std::string argument = argv[position];
    if (argument == "-h" || argument == "--help") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--input") {
      // A repeated option overwrites the earlier value, so the last one counts.
      if (!takeOptionValue(argc, argv, position, argument, options.input, error)) return false;
    } else if (argument == "--out") {
      if (!takeOptionValue(argc, argv, position, argument, options.out, error)) return false;
    } else if (argument == "--profile") {
      // The mode is fixed by the program, so the one accepted value changes nothing; tarvo-cli
      // has no profile to choose at all.
      std::string profile;
      if (!takeOptionValue(argc, argv, position, argument, profile, error)) return false;
      if (mode != AnalysisMode::analyse || profile != "analyse") {
        error = "unsupported profile: " + profile;
        return false;
      }
    } else {
      error = "unknown argument: " + argument;
      return false;
    }
  }
  if (options.help || options.version) return true;
  // An explicitly empty value, as in --input "", ends here with the same message as a missing
  // option.
  if (options.input.empty()) {
    error = "--input is required";
    return false;
  }
  if (options.out.empty()) {
    error = "--out is required";
    return false;
  }
  return true;
}

bool takeOptionValue(int argc, const char* const* argv, int& position, const std::string& option,
                     std::string& value, std::string& error) {
  // With argc 3 and the option at position 2, 3 >= 3 holds and there is no value to read;
  // `position` then stays where it was.
  if (position + 1 >= argc) {
    error = option + " requires a value";
    return false;
  }
  ++position;
  value = argv[position];
  return true;
}

void printUsage(std::ostream& out, const std::string& toolName) {
  out << "Usage: " << toolName << " --input <source.stl> --out <bundle-dir> [options]\n"
      << "\n"
      << "Options:\n"
      << "  --input <path>     Source STL file (required)\n"
      << "  --out <dir>        Bundle output directory (required)\n"
      << "  --profile <name>   analyse profile (quisk-cli only)\n"
      << "  --version          Print release identity JSON and exit\n"
      << "  --help             Show this message\n";
}

std::string profileName(AnalysisMode mode) {
  return mode == AnalysisMode::volume ? "volume" : "analyse";
}

}  // namespace veltis
