#include "testing/process_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "testing/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#endif

namespace veltis::testing {

namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

#if defined(_WIN32)
// The command line as UTF-16, so Hangul paths reach the child whatever the code page.
std::wstring wideCommand(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  }
  return wide;
}

// cmd.exe: double quotes; the test arguments hold none.
std::string quoteForShell(const std::string& text) { return "\"" + text + "\""; }
#else
// sh: single quotes, each embedded one closed, escaped and reopened.
std::string quoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}
#endif

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments) {
  const TempDir streams;
  const std::filesystem::path outPath = streams.path() / "stdout";
  const std::filesystem::path errPath = streams.path() / "stderr";
  std::string command = quoteForShell(program);
  for (const std::string& argument : arguments) command += " " + quoteForShell(argument);
  command += " >" + quoteForShell(outPath.u8string()) + " 2>" + quoteForShell(errPath.u8string());
#if defined(_WIN32)
  // cmd /c drops the first and the last quotation mark of the whole line.
  command = "\"" + command + "\"";
#endif
#if defined(_WIN32)
  const int status = _wsystem(wideCommand(command).c_str());
#else
  const int status = std::system(command.c_str());
#endif
  ProcessResult result;
#if defined(_WIN32)
  result.exitCode = status;
#else
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
#endif
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  return result;
}

}  // namespace veltis::testing
