// Streams built code by code, for streams that the encoder would never make (damaged ones,
// references to the ring's initial zeros, sizes that do not fit).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lib/container_format.h"
#include "support/bit_cursor.h"
#include "support/sample_inputs.h"

namespace crushlet::testing {

class StreamBuilder {
 public:
  StreamBuilder& literal(std::uint8_t byte) {
    fields_.push_back({0, 1});
    fields_.push_back({byte, 8});
    return *this;
  }
  StreamBuilder& reference(std::uint32_t position, std::uint32_t length) {
    fields_.push_back({1, 1});
    fields_.push_back({position, 12});
    fields_.push_back({length - 3, 4});
    return *this;
  }
  // The stream alone.
  Bytes bytes() const {
    Bytes area(fields_.size() * 2 + 4);
    BitCursor cursor = bit_cursor_open(area.data(), area.size());
    for (const auto& [value, width] : fields_) put_bits(cursor, value, width);
    area.resize(bit_cursor_length(cursor));
    return area;
  }
  // A whole packed file: the header, claiming `claimed` bytes, and the stream.
  Bytes file(std::uint32_t claimed) const {
    Bytes area = bytes();
    const PackedHeader header = make_packed_header(claimed);
    area.insert(area.begin(), header.begin(), header.end());
    return area;
  }

 private:
  std::vector<std::pair<std::uint32_t, unsigned>> fields_;
};

}  // namespace crushlet::testing
