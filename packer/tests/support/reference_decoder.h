// A deliberately plain decoder for the tests to compare the real one against: a 4096-byte ring
// kept as the format describes it, one bit read at a time and one byte copied at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace crushlet::testing {

// The `unpacked_size` bytes that `stream` decodes to, or nullopt when the stream does not
// produce exactly that many: its codes run out first, or a reference copies past the end.
std::optional<std::vector<std::uint8_t>> reference_expand(const std::vector<std::uint8_t>& stream,
                                                          std::uint32_t unpacked_size);

}  // namespace crushlet::testing
