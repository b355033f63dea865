// Arbitrary bytes as a packed file, decoded by the steps of the unpack flow (the library's
// unpacker fed a piece at a time), with the file's bytes from memory instead of from disk.
//
// Whatever the bytes, decoding must not crash or touch memory outside the file and the output
// (the sanitizers watch for that); a success yields exactly the header's size; and the result,
// success or refusal and every byte, is the one a plain ring-buffer decoder gives.
#include <cstdint>
#include <span>
#include <vector>

#include "app/file_operations.h"
#include "fuzz_check.h"
#include "lib/container_format.h"
#include "support/reference_decoder.h"

namespace {

// Gathers the decoded pieces.
class CollectingSink final : public crushlet::PieceSink {
 public:
  crushlet::Failure take(std::span<const std::uint8_t> piece) override {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return {};
  }
  std::vector<std::uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  CollectingSink output;
  const crushlet::Failure failure = crushlet::unpack_from_bytes(file, output);

  const std::optional<std::uint32_t> claimed = crushlet::read_unpacked_size(file);
  if (!claimed) {
    FUZZ_CHECK(failure.stage == crushlet::FailureStage::damaged);
    return 0;
  }
  const std::vector<std::uint8_t> stream(file.begin() + crushlet::PACKED_HEADER_SIZE, file.end());
  const auto expected = crushlet::testing::reference_expand(stream, *claimed);
  if (!expected) {
    FUZZ_CHECK(failure.stage == crushlet::FailureStage::damaged);
    return 0;
  }
  FUZZ_CHECK(!failure);
  FUZZ_CHECK(output.bytes == *expected);
  return 0;
}
