// Writes the sample part: make_sample_block examples/sample_block.stl
#include <fstream>
#include <string>

#include "examples/sample_block.h"
#include "run/console.h"

// Exits with 2 for wrong usage, 1 for a failed write and 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    veltis::writeErrorLine("make_sample_block", "usage: make_sample_block <output.stl>");
    return 2;
  }
  const std::string bytes = veltis::examples::sampleBlockStl();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the check below covers a failed open, write or final
  // flush.
  out.close();
  if (!out) {
    veltis::writeErrorLine("make_sample_block", std::string("cannot write ") + argv[1]);
    return 1;
  }
  return 0;
}
