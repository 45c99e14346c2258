#include "thumbnail/registrar/registrar_command_line.h"

namespace veltis {

const wchar_t* registrarCommandTail(const wchar_t* commandLine) {
  if (commandLine == nullptr) return nullptr;
  bool quoted = false;
  const wchar_t* p = commandLine;
  for (; *p != L'\0'; ++p) {
    if (*p == L'"') {
      quoted = !quoted;
    } else if (!quoted && (*p == L' ' || *p == L'\t')) {
      return p + 1;  // exactly one separating blank; any further one belongs to the tail
    }
  }
  return p;
}

}  // namespace veltis
