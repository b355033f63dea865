// Contexts are independent: several packers and unpackers, some with worker threads of their
// own, used on several threads at once, give each the bytes that one alone gives.
#include <gtest/gtest.h>

#include <thread>

#include "crushlet.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

using testing::Bytes;

// Packs through the streaming calls: write a part, drain, repeat, then finish, drain again and put
// the header in place. A failed create returns no bytes.
Bytes pack_streaming(const Bytes& input, unsigned threads) {
  crushlet_options options;
  crushlet_options_init(&options);
  options.thread_count = threads;
  crushlet_packer* packer = nullptr;
  if (crushlet_packer_create(&options, CRUSHLET_SIZE_UNKNOWN, &packer) != CRUSHLET_OK) return {};
  Bytes packed;
  Bytes piece(30000);
  // A full piece may mean more output is waiting, so only a short read ends the loop: 60000
  // waiting bytes take three reads, of 30000, 30000 and 0.
  auto drain = [&] {
    std::size_t count = 0;
    do {
      if (crushlet_packer_read(packer, piece.data(), piece.size(), &count) != CRUSHLET_OK) break;
      packed.insert(packed.end(), piece.begin(), piece.begin() + count);
    } while (count == piece.size());
  };
  for (std::size_t taken = 0; taken < input.size();) {
    std::size_t accepted = 0;
    crushlet_packer_write(packer, input.data() + taken,
                          std::min<std::size_t>(70001, input.size() - taken), &accepted);
    // Advances by what was accepted, not by what was offered, so a refused tail is offered again
    // once the drain has taken output away.
    taken += accepted;
    drain();
  }
  crushlet_packer_finish(packer);
  drain();
  unsigned char header[CRUSHLET_HEADER_SIZE];
  // The packer was created without knowing the input size, so the header is fetched after the
  // finish and laid over the first bytes. The size check keeps the copy inside the vector.
  if (crushlet_packer_header(packer, header) == CRUSHLET_OK && packed.size() >= sizeof header) {
    std::copy(header, header + sizeof header, packed.begin());
  }
  crushlet_packer_destroy(packer);
  return packed;
}

// Mirrors the packing loop, but states the full packed size at creation and has no header to
// patch.
Bytes unpack_streaming(const Bytes& packed) {
  crushlet_unpacker* unpacker = nullptr;
  if (crushlet_unpacker_create(packed.size(), &unpacker) != CRUSHLET_OK) return {};
  Bytes output;
  Bytes piece(50000);
  auto drain = [&] {
    std::size_t count = 0;
    do {
      if (crushlet_unpacker_read(unpacker, piece.data(), piece.size(), &count) != CRUSHLET_OK) {
        break;
      }
      output.insert(output.end(), piece.begin(), piece.begin() + count);
    } while (count == piece.size());
  };
  for (std::size_t taken = 0; taken < packed.size();) {
    std::size_t accepted = 0;
    crushlet_unpacker_write(unpacker, packed.data() + taken,
                            std::min<std::size_t>(9000, packed.size() - taken), &accepted);
    taken += accepted;
    drain();
  }
  crushlet_unpacker_finish(unpacker);
  drain();
  crushlet_unpacker_destroy(unpacker);
  return output;
}

TEST(ApiThreads, ContextsOnSeveralThreadsAtOnceGiveTheBytesOfOneAlone) {
  std::vector<Bytes> inputs;
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file.bytes));
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    // Sizes run from 300001 to 300004 and the last argument through 4, 16, 64 and 256. These
    // inputs also keep the list non-empty without a corpus, which the modulo below needs.
    inputs.push_back(testing::random_bytes(300000 + seed, seed, 1u << (2 * seed)));
  }
  std::vector<Bytes> expected;
  for (const Bytes& input : inputs) {
    Bytes packed(crushlet_pack_bound(input.size()));
    std::size_t size = 0;
    // A failed assertion leaves the test here, before any thread exists that would need joining.
    ASSERT_EQ(crushlet_pack(input.data(), input.size(), packed.data(), packed.size(), &size),
              CRUSHLET_OK);
    packed.resize(size);
    expected.push_back(std::move(packed));
  }
  constexpr unsigned kThreads = 6;
  constexpr unsigned kRounds = 2;
  // Each thread counts in its own element and the vector never grows, so no lock is needed.
  std::vector<unsigned> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    // The index is copied because the loop changes it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (unsigned round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < inputs.size(); ++k) {
          // Each thread goes through the inputs from a different place, with its own thread
          // count for the search and the buffer functions in between.
          const std::size_t i = (k + t * 3) % inputs.size();
          // Thread 3 packs with 4 search threads in round 0 and 1 in round 1; the expected bytes
          // are the same for both.
          if (pack_streaming(inputs[i], 1 + (t + round) % 4) != expected[i]) ++mismatches[t];
          // Unpacks the bytes made beforehand, so a packing mismatch is not counted twice.
          if (unpack_streaming(expected[i]) != inputs[i]) ++mismatches[t];
          Bytes unpacked(inputs[i].size());
          std::size_t size = 0;
          if (crushlet_unpack(expected[i].data(), expected[i].size(), unpacked.data(),
                              unpacked.size(), &size) != CRUSHLET_OK ||
              unpacked != inputs[i]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
}

}  // namespace
}  // namespace crushlet
