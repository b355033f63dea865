// Packs a file with the plain reference encoder of the tests, for the benchmark to time beside
// crushlet: `crushlet_reference_pack input output`. Writes the same file as crushlet (header
// and stream), without crushlet's flush to disk.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "lib/container_format.h"
#include "support/reference_encoder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: crushlet_reference_pack input output\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), {});
  if (!in.eof() && !in) return 1;
  const std::vector<std::uint8_t> stream = crushlet::testing::reference_compress(input);
  const crushlet::PackedHeader header =
      crushlet::make_packed_header(static_cast<std::uint32_t>(input.size()));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  return out ? 0 : 1;
}
