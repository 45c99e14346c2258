#pragma once
// The registrar's command-line tail, taken from the raw command line. The tail the C runtime
// hands to wWinMain has lost the blanks in front of it, and the registrar compares the whole
// tail: "VeltisThumbSetup.exe  /u" (two blanks) must not read as "/u". Platform-free, so the
// reading is tested in every build.

namespace veltis {

// The text after the program name and the one blank or tab that ends it. The program name is
// read as the C runtime reads it: it runs to the first blank or tab outside double quotes, each
// double quote switching between inside and outside. A line of the program name alone gives the
// line's terminating null; null gives null.
const wchar_t* registrarCommandTail(const wchar_t* commandLine);

}  // namespace veltis
