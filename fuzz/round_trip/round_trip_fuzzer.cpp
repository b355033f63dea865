// Arbitrary bytes packed and unpacked again, through the library's streaming contexts.
//
// The packed file must be exactly the header and the stream that the plain reference encoder
// writes, however the input is cut into pieces and on however many threads; no longer than
// crushlet_pack_bound; and it must unpack to the input, fed in pieces too. The reference is
// slow, so inputs are capped at 64 KiB, which still spans many window lengths. The library
// searches inputs that small on the calling thread, so the encoder is also driven directly
// with worker threads forced on and the byte values shared out anew every 4 KiB: the parallel
// search, and trees changing hands between workers, on every input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crushlet.h"
#include "fuzz_check.h"
#include "lib/container_format.h"
#include "lib/lzss_encoder.h"
#include "support/reference_encoder.h"

namespace {

constexpr std::size_t kLargestInput = 64 * 1024;

// Packs `input` with a packer of `threads` threads that is handed pieces of `piece` bytes and
// drained into pieces of `out_piece` bytes; the size is announced or not.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& input, unsigned threads,
                               std::size_t piece, std::size_t out_piece, bool announce) {
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = threads;
  crushlet_packer* packer = nullptr;
  FUZZ_CHECK(crushlet_packer_create(&options, announce ? input.size() : CRUSHLET_SIZE_UNKNOWN,
                                    &packer) == CRUSHLET_OK);
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> buffer(out_piece);
  auto drain = [&] {
    std::size_t count = 0;
    do {
      FUZZ_CHECK(crushlet_packer_read(packer, buffer.data(), buffer.size(), &count) == CRUSHLET_OK);
      packed.insert(packed.end(), buffer.begin(), buffer.begin() + count);
    } while (count == buffer.size());
  };
  for (std::size_t taken = 0; taken < input.size();) {
    std::size_t accepted = 0;
    FUZZ_CHECK(crushlet_packer_write(packer, input.data() + taken,
                                     std::min(piece, input.size() - taken),
                                     &accepted) == CRUSHLET_OK);
    taken += accepted;
    drain();
  }
  FUZZ_CHECK(crushlet_packer_finish(packer) == CRUSHLET_OK);
  drain();
  unsigned char header[CRUSHLET_HEADER_SIZE];
  FUZZ_CHECK(crushlet_packer_header(packer, header) == CRUSHLET_OK);
  FUZZ_CHECK(packed.size() >= CRUSHLET_HEADER_SIZE);
  std::memcpy(packed.data(), header, sizeof header);
  crushlet_packer_destroy(packer);
  return packed;
}

// The stream of `input` from the encoder on exactly `threads` worker threads, sharing the byte
// values out anew every 4 KiB, fed in pieces of `piece` bytes into a ring of `ring` bytes and
// drained into pieces of `out_piece` bytes.
std::vector<std::uint8_t> stream_on_workers(const std::vector<std::uint8_t>& input,
                                            unsigned threads, std::size_t piece, std::uint32_t ring,
                                            std::size_t out_piece) {
  crushlet::StreamEncoder::Settings settings;
  settings.thread_count = threads;
  settings.exact_workers = true;
  settings.ring_capacity = ring;
  settings.sharing_segment = 4096;
  const auto encoder = crushlet::StreamEncoder::create(std::nullopt, settings);
  FUZZ_CHECK(encoder != nullptr);
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> buffer(out_piece);
  std::size_t taken = 0;
  while (!encoder->complete()) {
    if (taken < input.size()) {
      taken += encoder->write(input.data() + taken, std::min(piece, input.size() - taken));
    } else {
      encoder->finish();
    }
    std::size_t count;
    do {
      count = encoder->read(buffer.data(), buffer.size());
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + count);
    } while (count == buffer.size());
  }
  return stream;
}

// Unpacks `packed` in pieces of `piece` bytes, its size announced or not.
std::vector<std::uint8_t> unpack(const std::vector<std::uint8_t>& packed, std::size_t piece,
                                 bool announce) {
  crushlet_unpacker* unpacker = nullptr;
  FUZZ_CHECK(crushlet_unpacker_create(announce ? packed.size() : CRUSHLET_SIZE_UNKNOWN,
                                      &unpacker) == CRUSHLET_OK);
  std::vector<std::uint8_t> output;
  std::vector<std::uint8_t> buffer(piece + 1);
  auto drain = [&] {
    std::size_t count = 0;
    do {
      FUZZ_CHECK(crushlet_unpacker_read(unpacker, buffer.data(), buffer.size(), &count) ==
                 CRUSHLET_OK);
      output.insert(output.end(), buffer.begin(), buffer.begin() + count);
    } while (count == buffer.size());
  };
  for (std::size_t taken = 0; taken < packed.size();) {
    std::size_t accepted = 0;
    FUZZ_CHECK(crushlet_unpacker_write(unpacker, packed.data() + taken,
                                       std::min(piece, packed.size() - taken),
                                       &accepted) == CRUSHLET_OK);
    taken += accepted;
    drain();
  }
  FUZZ_CHECK(crushlet_unpacker_finish(unpacker) == CRUSHLET_OK);
  drain();
  crushlet_unpacker_destroy(unpacker);
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  const std::vector<std::uint8_t> input(data, data + size);
  const crushlet::PackedHeader header =
      crushlet::make_packed_header(static_cast<std::uint32_t>(size));
  std::vector<std::uint8_t> expected(header.begin(), header.end());
  const std::vector<std::uint8_t> stream = crushlet::testing::reference_compress(input);
  expected.insert(expected.end(), stream.begin(), stream.end());
  FUZZ_CHECK(expected.size() <= crushlet_pack_bound(size));

  // The pieces' sizes and the thread count come from the input itself.
  const std::size_t piece = 1 + (size == 0 ? 0 : data[0] * 37u + size % 4099);
  const unsigned threads = 1 + static_cast<unsigned>(size % 4);
  FUZZ_CHECK(pack(input, threads, piece, 1 + size % 61, size % 2 == 0) == expected);
  FUZZ_CHECK(pack(input, 2, 1, 4096, true) == expected);
  FUZZ_CHECK(stream_on_workers(input, 2 + static_cast<unsigned>(size % 3), piece, 8192,
                               1 + size % 997) == stream);

  std::vector<std::uint8_t> whole(crushlet_pack_bound(size));
  std::size_t whole_size = 0;
  FUZZ_CHECK(crushlet_pack(data, size, whole.data(), whole.size(), &whole_size) == CRUSHLET_OK);
  whole.resize(whole_size);
  FUZZ_CHECK(whole == expected);

  FUZZ_CHECK(unpack(expected, piece, size % 3 != 0) == input);
  std::vector<std::uint8_t> unpacked(size);
  std::size_t unpacked_size = 0;
  FUZZ_CHECK(crushlet_unpack(expected.data(), expected.size(), unpacked.data(), unpacked.size(),
                             &unpacked_size) == CRUSHLET_OK);
  FUZZ_CHECK(unpacked_size == size && unpacked == input);
  return 0;
}
