// Arbitrary bytes packed and unpacked again.
//
// The packed stream must be exactly the one the plain reference encoder writes, no longer than
// the worst case the stream area is sized for, and it must unpack to the input. The search
// spread over worker threads, which compress_buffer keeps for large inputs, must give the very
// same stream on small ones too. The reference is slow, so inputs are capped at 64 KiB, which
// still spans many window lengths.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lib/lzss_decoder.h"
#include "lib/lzss_encoder.h"
#include "fuzz_check.h"
#include "support/reference_encoder.h"

namespace {
constexpr std::size_t kLargestInput = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const auto length = static_cast<std::uint32_t>(size);
  const std::optional<crushlet::PackedBuffer> packed = crushlet::compress_buffer(data, length);
  FUZZ_CHECK(packed.has_value());
  FUZZ_CHECK(packed->unpacked_size == length);
  FUZZ_CHECK(packed->packed_size <= crushlet::stream_area_size(length));
  FUZZ_CHECK(packed->packed_size <= packed->data.size());

  const std::span<const std::uint8_t> stream = packed->data.span().first(packed->packed_size);
  const std::vector<std::uint8_t> expected =
      crushlet::testing::reference_compress(std::vector<std::uint8_t>(data, data + size));
  FUZZ_CHECK(std::vector<std::uint8_t>(stream.begin(), stream.end()) == expected);

  const unsigned thread_count = 2 + static_cast<unsigned>(size % 3);
  const std::optional<crushlet::PackedBuffer> threaded =
      crushlet::compress_buffer_on_threads(data, length, thread_count);
  FUZZ_CHECK(threaded.has_value());
  FUZZ_CHECK(threaded->packed_size == packed->packed_size);
  FUZZ_CHECK(std::memcmp(threaded->data.data(), stream.data(), stream.size()) == 0);

  const crushlet::DecodeResult unpacked = crushlet::expand_buffer(stream, length);
  FUZZ_CHECK(unpacked.status == crushlet::DecodeStatus::ok);
  FUZZ_CHECK(unpacked.bytes.size() == size);
  FUZZ_CHECK(size == 0 || std::memcmp(unpacked.bytes.data(), data, size) == 0);
  return 0;
}
