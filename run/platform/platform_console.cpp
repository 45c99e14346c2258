#include "run/platform/platform_console.h"

#include <cstdio>
#include <cwchar>

#include "run/platform/utf8_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace veltis {
namespace {

// Points the array at the texts once they are all in place (no later reallocation moves them).
void pointAtTexts(Utf8Arguments& args) {
  args.pointers.clear();
  args.pointers.reserve(args.texts.size() + 1);
  for (std::string& text : args.texts) args.pointers.push_back(text.data());
  args.pointers.push_back(nullptr);
}

}  // namespace

void setBinaryStandardStreams() {
#ifdef _WIN32
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void ignoreOutputSignals() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void keepFreedMemoryForReuse() {
#ifdef __GLIBC__
  // Blocks up to the largest threshold glibc accepts come from the heap, the heap's top is not
  // trimmed back, and each growth takes a margin, so the next stage's arrays reuse the pages.
  constexpr int kMiB = 1 << 20;
  (void)mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  (void)mallopt(M_TRIM_THRESHOLD, 1024 * kMiB);
  (void)mallopt(M_TOP_PAD, 64 * kMiB);
#endif
}

Utf8Arguments utf8ArgumentsFromWide(int argc, const wchar_t* const* argv) {
  Utf8Arguments args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    args.texts.push_back(utf8FromWide(std::wstring_view(argv[i], std::wcslen(argv[i]))));
  }
  pointAtTexts(args);
  return args;
}

Utf8Arguments utf8ArgumentsFromNarrow(int argc, const char* const* argv) {
  Utf8Arguments args;
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) args.texts.emplace_back(argv[i]);
  pointAtTexts(args);
  return args;
}

}  // namespace veltis
