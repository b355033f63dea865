/*
 * Makes test inputs in memory and loads sample files from a folder. generated_inputs() builds a
 * fixed list from runs, periodic() and random_bytes(), with fixed seeds so that every run sees the
 * same bytes. corpus_files() reads what corpus_dir() names through read_file(), and both lists
 * pair the bytes with a name.
 */
#include "sample_inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace crushlet::testing {

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned alphabet) {
  Bytes bytes(size);
  // The added 1 keeps seed 0 from starting at state 0; overflow simply wraps in unsigned
  // arithmetic.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short cycles, so higher ones are used. Values
    // run from 0 to alphabet - 1, and alphabet must not be 0.
    byte = static_cast<std::uint8_t>((state >> 33) % alphabet);
  }
  return bytes;
}

namespace {

Bytes periodic(std::size_t period, std::size_t size, std::uint32_t seed) {
  const Bytes unit = random_bytes(period, seed);
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = unit[i % period];
  return bytes;
}

}  // namespace

std::vector<NamedInput> generated_inputs() {
  std::vector<NamedInput> inputs;
  inputs.push_back({"run of 100000 'a'", Bytes(100000, 'a')});
  inputs.push_back({"run of 70000 zeros", Bytes(70000, 0)});
  inputs.push_back({"zeros then text", [] {
                      Bytes b(5000, 0);
                      const Bytes tail = bytes_of("zeros are followed by some text, text, text");
                      b.insert(b.end(), tail.begin(), tail.end());
                      return b;
                    }()});
  // The values sit around limits of the coder: 18 is the longest match, 4096 the ring size, and
  // 4078 (4096 - 18) the farthest back that the reference encoder finds a match.
  for (std::size_t period :
       {1u, 2u, 3u, 17u, 18u, 19u, 4077u, 4078u, 4079u, 4095u, 4096u, 4097u, 4113u, 4114u}) {
    // Three whole periods and 4146 more bytes, so that even the longest period repeats.
    inputs.push_back(
        {"period " + std::to_string(period),
         periodic(period, 3 * period + 4096 + 50, static_cast<std::uint32_t>(period))});
  }
  {
    Bytes all;
    // Even rounds rise and odd ones fall, which makes 40 * 256 = 10240 bytes.
    for (int round = 0; round < 40; ++round) {
      for (int v = 0; v < 256; ++v)
        all.push_back(static_cast<std::uint8_t>(round % 2 ? 255 - v : v));
    }
    inputs.push_back({"all 256 byte values, rising and falling", all});
  }
  for (std::size_t size = 0; size <= 40; ++size) {
    inputs.push_back({"size " + std::to_string(size), random_bytes(size, 7 + size, 3)});
  }
  for (std::size_t multiple : {1u, 2u, 3u}) {
    for (int delta = -20; delta <= 20; delta += 5) {
      // A negative delta wraps in std::size_t and still gives the right sum: 4096 - 20 = 4076.
      const std::size_t size = multiple * 4096 + delta;
      inputs.push_back({"size " + std::to_string(size), random_bytes(size, 99 + size, 4)});
    }
  }
  inputs.push_back({"random, 2 symbols", random_bytes(60000, 1, 2)});
  inputs.push_back({"random, 16 symbols", random_bytes(60000, 2, 16)});
  inputs.push_back({"random, 256 symbols", random_bytes(60000, 3, 256)});
  return inputs;
}

std::string corpus_dir() {
#ifdef CRUSHLET_CORPUS_DIR
  return CRUSHLET_CORPUS_DIR;
#else
  // A relative path, so it depends on the folder that the tests are started from.
  return "../shared/corpus";
#endif
}

Bytes read_file(const std::string& path) {
  // A file that can't be opened gives empty bytes, just as an empty file does.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<NamedInput> corpus_files() {
  std::vector<NamedInput> files;
  std::error_code error;
  // With the error code, a missing folder gives an empty range instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(), error)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    files.push_back({entry.path().filename().string(), read_file(entry.path().string())});
  }
  // Directory order is unspecified; sorting by name makes it the same on each run.
  std::sort(files.begin(), files.end(),
            [](const NamedInput& a, const NamedInput& b) { return a.name < b.name; });
  return files;
}

}  // namespace crushlet::testing
