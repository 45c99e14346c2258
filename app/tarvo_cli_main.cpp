// tarvo-cli: the volume-mode analyser.
#include "run/platform/platform_console.h"
#include "run/run_command_line.h"

namespace {

int runTool(veltis::Utf8Arguments& args) {
  return veltis::runCommandLine(args.argc(), args.argv(), veltis::AnalysisMode::volume,
                                "tarvo-cli");
}

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over as UTF-16 whatever the code page; they become UTF-8 here.
int wmain(int argc, wchar_t** argv) {
  veltis::setBinaryStandardStreams();
  veltis::ignoreOutputSignals();
  veltis::keepFreedMemoryForReuse();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromWide(argc, argv);
  return runTool(args);
}
#else
int main(int argc, char** argv) {
  veltis::setBinaryStandardStreams();
  veltis::ignoreOutputSignals();
  veltis::keepFreedMemoryForReuse();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromNarrow(argc, argv);
  return runTool(args);
}
#endif
