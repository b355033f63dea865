// The C calls that crushlet.pack and crushlet.unpack wrap, timed in-process, for
// bench/python_bench.py. `python_bench_calls pack FILE RUNS` times crushlet_pack of the file
// into a crushlet_pack_bound buffer; `python_bench_calls unpack FILE RUNS` packs the file once,
// then times crushlet_unpack into a buffer of the file's size. One line per run: the seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crushlet.h"

namespace {

using Clock = std::chrono::steady_clock;

// New buffers for every run, uninitialised, from the C++ allocator (malloc): as the binding
// allocates a new bytes object for every result, so both pay alike for the pages they touch.
std::unique_ptr<unsigned char[]> new_buffer(size_t size) {
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

int fail(int error) {
  std::fprintf(stderr, "python_bench_calls: %s\n", crushlet_error_text(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "pack" && mode != "unpack") {
    std::fprintf(stderr, "usage: python_bench_calls pack|unpack FILE RUNS\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<unsigned char> input((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  const int runs = std::atoi(argv[3]);
  const size_t bound = crushlet_pack_bound(input.size());

  std::unique_ptr<unsigned char[]> packed;
  size_t packed_size = 0;
  if (mode == "unpack") {
    packed = new_buffer(bound);
    if (const int error =
            crushlet_pack(input.data(), input.size(), packed.get(), bound, &packed_size)) {
      return fail(error);
    }
  }
  for (int run = 0; run < runs; ++run) {
    const auto output = new_buffer(mode == "pack" ? bound : input.size());
    size_t output_size = 0;
    const Clock::time_point start = Clock::now();
    const int error =
        mode == "pack"
            ? crushlet_pack(input.data(), input.size(), output.get(), bound, &output_size)
            : crushlet_unpack(packed.get(), packed_size, output.get(), input.size(), &output_size);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (error != CRUSHLET_OK) return fail(error);
    if (mode == "unpack" && std::memcmp(output.get(), input.data(), input.size()) != 0) {
      return fail(CRUSHLET_ERROR_INTERNAL);
    }
    std::printf("%.6f\n", seconds);
  }
  return 0;
}
