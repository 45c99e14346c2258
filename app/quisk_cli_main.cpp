// quisk-cli: the analyse-mode analyser.
#include "run/run_command_line.h"

int main(int argc, char** argv) {
  return veltis::runCommandLine(argc, argv, veltis::AnalysisMode::analyse, "quisk-cli");
}
