#pragma once
// The programs' standard streams and their error line.

#include <ostream>
#include <string>

namespace veltis {

// The programs' two standard streams. Every byte either program writes to standard output or
// standard error goes through these, so the streams' set-up (such as binary mode on Windows, where
// a manifest must not get its line feeds translated) is made in one place.
std::ostream& standardOutput();
std::ostream& standardError();

// One failure line on standard error: the tool name, ": ", the message and a line feed.
void writeErrorLine(const std::string& toolName, const std::string& message);

}  // namespace veltis
