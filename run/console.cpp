/*
 * Hands out std::cout and std::cerr by reference and builds the one-line failure message on the
 * latter.
 */
#include "run/console.h"

#include <iostream>

namespace veltis {

std::ostream& standardOutput() { return std::cout; }

std::ostream& standardError() { return std::cerr; }

void writeErrorLine(const std::string& toolName, const std::string& message) {
  standardError() << toolName << ": " << message << '\n';
}

}  // namespace veltis
