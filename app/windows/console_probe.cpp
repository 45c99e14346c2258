// A stand-in console program for the Windows entry conventions: it takes its arguments the way
// the analysis programs do and writes each one back, one per line, to standard output, then one
// line to standard error. Its tests check the bytes that arrive, and its embedded manifest.
#include <cstdio>

#include "run/platform/platform_console.h"

namespace {

int echoArguments(veltis::Utf8Arguments& args) {
  char** argv = args.argv();
  for (int i = 1; i < args.argc(); ++i) {
    std::fputs(argv[i], stdout);
    std::fputs("\n", stdout);
  }
  std::fputs("probe: done\n", stderr);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  veltis::setBinaryStandardStreams();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromWide(argc, argv);
  return echoArguments(args);
}
#else
int main(int argc, char** argv) {
  veltis::setBinaryStandardStreams();
  veltis::Utf8Arguments args = veltis::utf8ArgumentsFromNarrow(argc, argv);
  return echoArguments(args);
}
#endif
