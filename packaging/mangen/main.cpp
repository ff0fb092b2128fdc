// Writes the kivo(1) page: kivo-mangen FRAME OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmd/root.h"
#include "internal/version/version.h"
#include "page.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kivo-mangen FRAME OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::stringstream frame;
  frame << in.rdbuf();
  kivo::io::StringReader input("");
  kivo::io::Discard output;
  auto root = kivo::cmd::NewRootCommand({}, input, output, output);
  std::string page = kivo::mangen::Page(*root, frame.str(), kivo::version::Version);
  // Written beside the target and renamed, so that a failed run leaves no page that a
  // later build would take as up to date.
  std::string partial = std::string(argv[2]) + ".partial";
  std::ofstream out(partial, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out || std::rename(partial.c_str(), argv[2]) != 0) {
    std::perror(argv[2]);
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
