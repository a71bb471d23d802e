// Writes the orvex(1) man page to the file named by the only argument.
#include <fstream>
#include <iostream>

#include "cmd/root.h"
#include "tools/manpage/man_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvex-man OUTPUT\n";
    return 2;
  }
  auto root = orvex::cmd::NewRootCommand();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << orvex::tools::RenderManPage(*root, ORVEX_VERSION);
  out.close();
  if (!out) {
    std::cerr << "orvex-man: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
