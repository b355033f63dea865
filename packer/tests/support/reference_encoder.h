// A deliberately plain encoder for the tests to compare the real one against: process-wide
// arrays, one byte compared at a time and one bit written at a time, written straight from the
// coding rules with no attempt at speed.
#pragma once

#include <cstdint>
#include <vector>

namespace crushlet::testing {

// The packed stream (without the file header) of `input`.
std::vector<std::uint8_t> reference_compress(const std::vector<std::uint8_t>& input);

// The whole packed file of `input`, header and reference stream: what every packer must give.
std::vector<std::uint8_t> reference_packed_file(const std::vector<std::uint8_t>& input);

}  // namespace crushlet::testing
