// Inputs that exercise the coder's corners, and access to the shared corpus of real files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crushlet::testing {

using Bytes = std::vector<std::uint8_t>;

struct NamedInput {
  std::string name;
  Bytes bytes;
};

Bytes bytes_of(const std::string& text);

// Deterministic pseudo-random bytes; `alphabet` distinct values (2 to 256).
Bytes random_bytes(std::size_t size, std::uint32_t seed, unsigned alphabet = 256);

// Generated inputs: runs, periods near the window size, all byte values, sizes around the
// look-ahead and around multiples of the window, and random data of few and many symbols.
std::vector<NamedInput> generated_inputs();

// The folder of real sample files, and its files (empty when the folder is missing).
std::string corpus_dir();
std::vector<NamedInput> corpus_files();

Bytes read_file(const std::string& path);

}  // namespace crushlet::testing
