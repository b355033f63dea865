// The pseudo-random source of the generated inputs: splitmix64, small, fast and the same on
// every platform and standard library, unlike the distributions of <random>, so that a kind's
// name, size and seed always give the same bytes.
#pragma once

#include <cstdint>

namespace crushlet::testing {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // Skewed towards 0: an index into a list ordered from the most common item down, as the
  // pages of a site, the words of a text or the clients of a server are.
  std::uint32_t skewed_below(std::uint32_t bound) {
    // u^3 for u in [0, 1), in 21-bit fixed point: integers, so every build gives the same.
    const std::uint64_t u = next() >> 43;
    const std::uint64_t cube = (u * u >> 21) * u >> 21;
    return static_cast<std::uint32_t>(bound * cube >> 21);
  }

 private:
  std::uint64_t state_;
};

}  // namespace crushlet::testing
