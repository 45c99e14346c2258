/*
 * Checks, from a table of command lines, what registrarCommandTail returns as the text after the
 * program name. The cases fix the rule: the name ends at the first blank or tab outside quotes,
 * that one character is dropped, and the rest is returned unchanged.
 */
#include "thumbnail/registrar/registrar_command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace veltis {
namespace {

TEST(RegistrarCommandLine, TheTailAfterTheProgramName) {
  struct Case {
    const char* name;
    const wchar_t* line;
    const wchar_t* tail;
  };
  // Quotes toggle anywhere in the name. In the case with a quote right after the name, a second
  // quoted part opens at once, so the first /u still belongs to the name.
  const Case cases[] = {
      {"one blank", L"VeltisThumbSetup.exe /u", L"/u"},
      {"two blanks", L"VeltisThumbSetup.exe  /u", L" /u"},
      {"a tab", L"VeltisThumbSetup.exe\t-U", L"-U"},
      {"a tab and a blank", L"VeltisThumbSetup.exe\t /u", L" /u"},
      {"a blank after the switch", L"VeltisThumbSetup.exe /u ", L"/u "},
      {"a further switch", L"VeltisThumbSetup.exe /u x", L"/u x"},
      {"a quoted name with a blank", L"\"C:\\Program Files\\VeltisThumbSetup.exe\" /u", L"/u"},
      {"a quoted name, two blanks", L"\"C:\\Program Files\\VeltisThumbSetup.exe\"  /u", L" /u"},
      {"quotes inside the name", L"C:\\Veltis\" Thumb \"Setup.exe -u", L"-u"},
      {"a quote right after the name", L"\"VeltisThumbSetup.exe\"\"/u\" /u", L"/u"},
      {"an unclosed quote", L"\"VeltisThumbSetup.exe /u", L""},
      {"the name alone", L"VeltisThumbSetup.exe", L""},
      {"the name and a blank", L"VeltisThumbSetup.exe ", L""},
      {"a quote in the tail", L"VeltisThumbSetup.exe \"/u\"", L"\"/u\""},
      {"an empty line", L"", L""},
      {"a blank first", L" /u", L"/u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wchar_t* tail = registrarCommandTail(c.line);
    // Stops here on null, because building a std::wstring from a null pointer is undefined.
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::wstring(tail), std::wstring(c.tail));
    // The tail is the end of the line itself, not a copy.
    EXPECT_EQ(tail, c.line + (std::wstring(c.line).size() - std::wstring(c.tail).size()));
  }
  EXPECT_EQ(registrarCommandTail(nullptr), nullptr);
}

}  // namespace
}  // namespace veltis
