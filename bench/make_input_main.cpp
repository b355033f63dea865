// Writes one generated input of the tests for the benchmark to time:
// `crushlet_make_input KIND SIZE OUT`, or `crushlet_make_input --list [degenerate | everyday]`
// for the kinds' names, one per line (the degenerate kinds when none is named).
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "support/degenerate_inputs.h"
#include "support/everyday_inputs.h"

int main(int argc, char** argv) {
  using namespace crushlet::testing;
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--list") == 0) {
    const std::string family = argc == 3 ? argv[2] : "degenerate";
    if (family != "degenerate" && family != "everyday") {
      std::cerr << "crushlet_make_input: no family " << family << " (degenerate, everyday)\n";
      return 2;
    }
    for (const auto& kind : family == "everyday" ? everyday_kinds() : degenerate_kinds()) {
      std::cout << kind.name << '\n';
    }
    return 0;
  }
  if (argc != 4) {
    std::cerr << "usage: crushlet_make_input KIND SIZE OUT | crushlet_make_input --list "
                 "[degenerate | everyday]\n";
    return 2;
  }
  std::size_t size = 0;
  const char* size_end = argv[2] + std::strlen(argv[2]);
  if (const auto [end, error] = std::from_chars(argv[2], size_end, size);
      error != std::errc{} || end != size_end) {
    std::cerr << "crushlet_make_input: " << argv[2] << " is not a size in bytes\n";
    return 2;
  }
  auto bytes = make_degenerate_input(argv[1], size);
  if (!bytes) bytes = make_everyday_input(argv[1], size);
  if (!bytes) {
    std::cerr << "crushlet_make_input: no kind " << argv[1] << " (see --list)\n";
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  out.close();
  return out ? 0 : 1;
}
