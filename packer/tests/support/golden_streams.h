// Small inputs and the exact streams that they must pack to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample_inputs.h"

namespace crushlet::testing {

// One case: packing `input` must give `stream` byte for byte, including any trailing zero byte.
struct GoldenStream {
  std::string name;
  Bytes input;
  Bytes stream;  // the packed stream, without the file header
};

// Fields fill each byte from its lowest bit. "abc" is three literals, each a 0 flag and eight
// bits, so 'a' (0x61) shifted past its flag gives 0xC2, and 27 bits take four bytes. Eight
// different bytes fill 72 bits, or nine bytes, yet their stream ends in a tenth, 0x00, because a
// partial last 32-bit word of b bits counts b/8 + 1 bytes.
inline std::vector<GoldenStream> golden_streams() {
  auto repeat = [](std::size_t count, std::uint8_t value) { return Bytes(count, value); };
  Bytes zeros_then_x = repeat(17, 0);
  zeros_then_x.push_back(0x78);
  return {
      {"empty", {}, {}},
      {"abc", bytes_of("abc"), {0xC2, 0x88, 0x19, 0x03}},
      {"abc four times", bytes_of("abcabcabcabc"), {0xC2, 0x88, 0x19, 0xEB, 0xFE, 0x06}},
      {"one byte", bytes_of("a"), {0xC2, 0x00}},
      {"three equal bytes", repeat(3, 0x61), {0xC2, 0x84, 0x09, 0x03}},
      {"eleven equal bytes", repeat(11, 0x61), {0xC2, 0xBA, 0xFF, 0x01}},
      {"eight different bytes",
       bytes_of("abcdefgh"),
       {0xC2, 0x88, 0x19, 0x43, 0xA6, 0x8C, 0x99, 0x33, 0x68, 0x00}},
      {"eighteen zeros", repeat(18, 0), {0xBB, 0xFF, 0x01}},
      {"seventeen zeros then x", zeros_then_x, {0xBB, 0xDF, 0xE1, 0x01}},
      {"twenty-four equal bytes", repeat(24, 0x61), {0xC2, 0xBA, 0xFF, 0xA7, 0x7F, 0x01}},
      {"one hundred equal bytes",
       repeat(100, 0x41),
       {0x82, 0xBA, 0xFF, 0x07, 0x80, 0x2F, 0x01, 0x9F, 0x04, 0xBE, 0x0D, 0x7C, 0x20, 0x30}},
  };
}

}  // namespace crushlet::testing
