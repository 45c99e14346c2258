#pragma once
// What the console programs' entry points do before the command line is parsed, so that both
// platforms hand the same bytes in and get the same bytes out.

#include <string>
#include <vector>

namespace veltis {

// Puts standard output and standard error into binary mode on Windows, so "\n" reaches the
// stream as one byte there too (no "\r\n"); does nothing elsewhere. Call before any output.
void setBinaryStandardStreams();

// Ignores SIGPIPE and SIGXFSZ (where they exist), so that a closed standard output and a file
// over the process's size limit come back from the write as errors the run reports, instead of
// ending the process before it can remove its staging directory. Call at program start.
void ignoreOutputSignals();

// Asks the C library's allocator (glibc's; elsewhere nothing is done) to keep freed memory for the
// run's next request instead of handing it back to the system at once. A large mesh's analysis
// allocates and frees arrays of tens of megabytes stage after stage; returned to the system, each
// comes back as fresh pages that fault in and are zeroed again (about a tenth of a 1M-triangle
// run). The process ends after one run, so nothing is held for long. Call at program start.
void keepFreedMemoryForReuse();

// The process arguments as UTF-8 texts, with a char* array over them in the classic argc/argv
// shape (argv()[argc()] is null). The array points into the held texts: keep the record alive
// while the pointers are used. Moving keeps the pointers valid (the texts stay where they are);
// a copy would point into the original, so there is none.
struct Utf8Arguments {
  Utf8Arguments() = default;
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;
  Utf8Arguments(Utf8Arguments&&) = default;
  Utf8Arguments& operator=(Utf8Arguments&&) = default;

  std::vector<std::string> texts;
  std::vector<char*> pointers;

  int argc() const { return static_cast<int>(texts.size()); }
  char** argv() { return pointers.data(); }
};

// Converts wide arguments (the argv of wmain on Windows, which Windows hands over as UTF-16
// whatever the console code page) to UTF-8; see utf8FromWide for invalid input.
Utf8Arguments utf8ArgumentsFromWide(int argc, const wchar_t* const* argv);

// Copies narrow arguments that already are UTF-8 (main on Linux).
Utf8Arguments utf8ArgumentsFromNarrow(int argc, const char* const* argv);

}  // namespace veltis
