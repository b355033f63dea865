// The decoder rebuilds exactly what was packed, follows the ring's rules (initial zeros,
// wrap-around, overlapping and self-referring copies), and refuses streams that do not fit
// their size without reading or writing outside its buffers. It is driven as the C interface
// drives it (StreamDecoder::read), into one block and through its own pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/coder_constants.h"
#include "lib/lzss_decoder.h"
#include "support/buffer_coding.h"
#include "support/golden_streams.h"
#include "support/reference_decoder.h"
#include "support/sample_inputs.h"
#include "support/stream_builder.h"

namespace crushlet {
namespace {

using testing::Bytes;
using testing::compress_buffer;
using testing::DecodeResult;
using testing::expand_buffer;
using testing::PackedBuffer;
using testing::StreamBuilder;

// Read in pieces this small, the output goes through the decoder's own piece and its seams.
constexpr std::size_t SMALL_READ = 1000;

// The decoding of `stream`, read into one block and read in small pieces, which must agree.
Bytes decoded(const Bytes& stream, std::uint32_t unpacked_size, DecodeStatus expected) {
  const DecodeResult whole = expand_buffer(stream, unpacked_size);
  const DecodeResult pieces = expand_buffer(stream, unpacked_size, SMALL_READ);
  EXPECT_EQ(whole.status, expected);
  EXPECT_EQ(pieces.status, expected);
  const Bytes bytes(whole.bytes.data(), whole.bytes.data() + whole.bytes.size());
  EXPECT_TRUE(Bytes(pieces.bytes.data(), pieces.bytes.data() + pieces.bytes.size()) == bytes);
  return bytes;
}

TEST(Decoder, GoldenStreamsDecodeToTheirInput) {
  for (const auto& golden : testing::golden_streams()) {
    EXPECT_EQ(
        decoded(golden.stream, static_cast<std::uint32_t>(golden.input.size()), DecodeStatus::ok),
        golden.input)
        << golden.name;
  }
}

TEST(Decoder, RingRules) {
  Bytes one_to_eighteen;
  // Writing starts at ring position 4078, so these 18 literals fill 4078 to 4095 and leave the
  // write position at 0, exactly at the seam. Position 4094 then holds 17 and 4095 holds 18.
  StreamBuilder wrapping;
  for (std::uint8_t v = 1; v <= 18; ++v) {
    wrapping.literal(v);
    one_to_eighteen.push_back(v);
  }
  wrapping.reference(4094, 5);  // reads 4094, 4095, then 0 to 2 which it has just written
  Bytes wrapped = one_to_eighteen;
  wrapped.insert(wrapped.end(), {17, 18, 17, 18, 17});

  // Positions are absolute places in the ring, not distances. After the literal 'a' at 4078, a
  // reference to 4078 has distance 1, and each copied byte is the source of the next. The
  // reference to 4061 covers 4061 to 4078, so its 18th byte is the zero that its own first byte
  // has just put at 4078.
  const struct {
    const char* name;
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {"overlapping copy repeats the literal",
       StreamBuilder().literal('a').reference(4078, 10).bytes(), Bytes(11, 'a')},
      {"copy across the ring's end", wrapping.bytes(), wrapped},
      {"first code reads the initial zeros", StreamBuilder().reference(4061, 18).bytes(),
       Bytes(18, 0)},
      {"reference to the write position reads 4096 back",
       StreamBuilder().literal(9).reference(4079, 4).bytes(), Bytes{9, 0, 0, 0, 0}},
      {"period of three",
       StreamBuilder().literal('a').literal('b').literal('c').reference(4078, 9).bytes(),
       testing::bytes_of("abcabcabcabc")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoded(c.stream, static_cast<std::uint32_t>(c.expected.size()), DecodeStatus::ok),
              c.expected)
        << c.name;
  }
}

TEST(Decoder, ReferenceToWritePositionAfterFullRing) {
  // After 4096 literals the write position is back at 4078, which holds byte 0 of the output.
  StreamBuilder builder;
  Bytes expected = testing::random_bytes(4096, 5);
  for (std::uint8_t byte : expected) builder.literal(byte);
  builder.reference(4078, 3);
  // The three values are copied into the initializer list before insert runs, so growing the
  // vector cannot invalidate them.
  expected.insert(expected.end(), {expected[0], expected[1], expected[2]});
  EXPECT_EQ(decoded(builder.bytes(), 4099, DecodeStatus::ok), expected);
}

// Compares the decoder with the reference decoder on 43 generated streams. The generator tracks
// the write position itself, because the references it emits need absolute ring positions.
TEST(Decoder, RandomCodeStreamsMatchTheByteByByteRing) {
  // Streams no encoder would make: references of every distance, including those closer than
  // their length, those reaching before the first byte and those to the write position, mixed
  // with literals, in streams long enough for the bulk loop and ending in its careful tail, and
  // the last few long enough for several pieces of output, with references across their seams.
  std::uint64_t state = 12345;
  // A 64-bit linear congruential generator with a fixed seed, so each run tests the same streams.
  // The low bits of such a generator repeat after short periods, hence the shift by 33. The result
  // lies in 0 to bound - 1, and bound must not be zero.
  auto next = [&state](std::uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>((state >> 33) % bound);
  };
  for (std::uint32_t round = 0; round < 43; ++round) {
    StreamBuilder builder;
    // Rounds 0 to 19 have 1 to 40 codes, rounds 20 to 39 up to 3000, and the last three up to
    // 150000.
    const std::uint32_t code_count = 1 + next(round < 20 ? 40 : round < 40 ? 3000 : 150000);
    std::uint32_t produced = 0;
    for (std::uint32_t i = 0; i < code_count; ++i) {
      if (next(3) == 0) {
        const std::uint32_t byte = next(256);
        builder.literal(static_cast<std::uint8_t>(byte));
        produced += 1;
        continue;
      }
      const std::uint32_t write_position = (START_POSITION + produced) & WINDOW_MASK;
      // About half the references stay within 24 bytes, where overlap with their own output is
      // common; the others range over the whole ring. A distance of 4096 masks to the write
      // position itself.
      const std::uint32_t distance = next(2) ? 1 + next(24) : 1 + next(WINDOW_SIZE);
      // The unsigned subtraction may wrap below zero; the mask still gives the right place because
      // 2^32 is a multiple of 4096. Write position 10 and distance 24 give 4082.
      const std::uint32_t position = (write_position - distance) & WINDOW_MASK;
      const std::uint32_t length = 3 + next(16);
      builder.reference(position, length);
      produced += length;
    }
    const Bytes stream = builder.bytes();
    const std::optional<Bytes> expected = testing::reference_expand(stream, produced);
    // Stops before the optional is dereferenced: a stream the reference decoder refuses would mean
    // the generator built it wrongly.
    ASSERT_TRUE(expected) << "round " << round;
    EXPECT_EQ(decoded(stream, produced, DecodeStatus::ok), *expected) << "round " << round;
  }
}

// Whatever the sizes of the stream and the output, write() takes at most the input area at a
// time, output() holds at most one piece and the spare room behind it, and every stream byte
// is taken once; a size beyond what the stream can produce is refused before anything is
// decoded. Both a compressible input of several pieces and a barely compressible one of many
// input areas.
TEST(Decoder, WorksInBuffersOfFixedSizes) {
  const Bytes inputs[] = {testing::random_bytes(3 * DECODE_PIECE_SIZE + 1000, 21, 4),
                          testing::random_bytes(DECODE_PIECE_SIZE, 8, 200)};
  for (const Bytes& input : inputs) {
    const auto length = static_cast<std::uint32_t>(input.size());
    const std::optional<PackedBuffer> packed = compress_buffer(input.data(), length);
    ASSERT_TRUE(packed);
    const std::span<const std::uint8_t> stream(packed->data.data(), packed->packed_size);
    DecodeStatus status;
    const std::unique_ptr<StreamDecoder> decoder =
        StreamDecoder::create(length, stream.size(), status);
    ASSERT_TRUE(decoder);
    Bytes output;
    std::size_t written = 0;
    while (!decoder->complete()) {
      const std::size_t taken = decoder->write(stream.subspan(written));
      EXPECT_LE(taken, DECODE_INPUT_SIZE + 8);
      written += taken;
      ASSERT_EQ(decoder->run(), DecodeStatus::ok);
      const std::span<const std::uint8_t> made = decoder->output();
      EXPECT_LE(made.size(), DECODE_PIECE_SIZE + 20);
      output.insert(output.end(), made.begin(), made.end());
      decoder->take(made.size());
    }
    EXPECT_EQ(output, input);
    EXPECT_EQ(written, stream.size()) << "every stream byte is taken once";
    EXPECT_EQ(decoder->stream_bytes(), stream.size());

    const auto beyond = static_cast<std::uint32_t>(max_unpacked_size(stream.size()) + 1);
    EXPECT_FALSE(StreamDecoder::create(beyond, stream.size(), status));
    EXPECT_EQ(status, DecodeStatus::size_beyond_stream);
  }
}

TEST(Decoder, LastCodesWithinTheFinalStreamBytes) {
  // The careful tail takes over for the last 8 stream bytes: literals and references that end
  // there, and a stream whose last word carries the stored length's extra zero byte.
  for (std::uint32_t tail_pairs = 0; tail_pairs <= 9; ++tail_pairs) {
    StreamBuilder builder;
    Bytes expected;
    for (std::uint32_t i = 0; i < 300; ++i) {
      builder.literal(static_cast<std::uint8_t>(i * 7));
      expected.push_back(static_cast<std::uint8_t>(i * 7));
    }
    for (std::uint32_t i = 0; i < tail_pairs; ++i) {
      builder.reference(
          (START_POSITION + static_cast<std::uint32_t>(expected.size()) - 100) & WINDOW_MASK, 18);
      // The index moves on with each push because the size grows, so this copies 18 successive
      // bytes from 100 back, as the reference does.
      for (int k = 0; k < 18; ++k) expected.push_back(expected[expected.size() - 100]);
      builder.literal(static_cast<std::uint8_t>(i));
      expected.push_back(static_cast<std::uint8_t>(i));
    }
    const Bytes stream = builder.bytes();
    const auto size = static_cast<std::uint32_t>(expected.size());
    EXPECT_EQ(decoded(stream, size, DecodeStatus::ok), expected) << tail_pairs;
    // One byte more is still far below what a stream of this length could hold, so the size check
    // lets it through and the decoder has to notice that the codes run out.
    EXPECT_EQ(expand_buffer(stream, size + 1).status, DecodeStatus::truncated_stream) << tail_pairs;
  }
}

TEST(Decoder, RoundTripsGeneratedInputsAndCorpus) {
  auto inputs = testing::generated_inputs();
  for (auto& file : testing::corpus_files()) inputs.push_back(std::move(file));
  for (const auto& input : inputs) {
    const auto length = static_cast<std::uint32_t>(input.bytes.size());
    const std::optional<PackedBuffer> packed = compress_buffer(input.bytes.data(), length);
    ASSERT_TRUE(packed);
    const Bytes stream(packed->data.data(), packed->data.data() + packed->packed_size);
    EXPECT_EQ(decoded(stream, length, DecodeStatus::ok), input.bytes) << input.name;
  }
}

TEST(Decoder, RefusesStreamsThatDoNotFitTheirSize) {
  const Bytes abc = StreamBuilder().literal('a').literal('b').literal('c').bytes();
  const struct {
    const char* name;
    Bytes stream;
    std::uint32_t unpacked_size;
    DecodeStatus expected;
  } cases[] = {
      {"codes run out", abc, 4, DecodeStatus::truncated_stream},
      {"empty stream", {}, 1, DecodeStatus::size_beyond_stream},
      {"reference longer than what remains",
       StreamBuilder().literal('a').reference(4078, 10).bytes(), 5,
       DecodeStatus::reference_past_end},
      {"size of 2^31 over a tiny stream", abc, 0x80000000u, DecodeStatus::size_beyond_stream},
      {"size of 2^32-1 over a tiny stream", abc, 0xFFFFFFFFu, DecodeStatus::size_beyond_stream},
      {"stream cut inside a reference", Bytes{0xC2, 0xBA, 0xFF}, 11,
       DecodeStatus::truncated_stream},
  };
  for (const auto& c : cases) {
    for (const std::size_t read_piece : {SIZE_MAX, SMALL_READ}) {
      const DecodeResult result = expand_buffer(c.stream, c.unpacked_size, read_piece);
      EXPECT_EQ(result.status, c.expected) << c.name;
      EXPECT_FALSE(result.bytes) << c.name;
    }
  }
}

TEST(Decoder, EveryTruncationOfAStreamIsRefused) {
  const Bytes input = testing::random_bytes(3000, 11, 5);
  const std::optional<PackedBuffer> packed = compress_buffer(input.data(), 3000);
  ASSERT_TRUE(packed);
  const std::uint8_t* stream = packed->data.data();
  std::size_t needed = packed->packed_size;
  // Finds the shortest prefix that still decodes. Without this step a cut that drops only such a
  // spare byte would succeed and fail the loop below.
  while (needed > 0 && expand_buffer({stream, needed - 1}, 3000).status == DecodeStatus::ok) {
    --needed;  // the stored length may carry a zero byte that no code needs
  }
  for (std::size_t cut = 0; cut < needed; ++cut) {
    // Checks only that the status is not ok, since the reason depends on the cut: very short
    // prefixes cannot hold 3000 bytes at all, while longer ones run out of codes.
    EXPECT_NE(expand_buffer({stream, cut}, 3000).status, DecodeStatus::ok) << cut;
  }
}

// A size of zero is a success even with no stream, whereas an empty stream with size 1 is refused
// as size_beyond_stream.
TEST(Decoder, EmptySizeGivesEmptyResultWithoutReading) {
  const DecodeResult result = expand_buffer({}, 0);
  EXPECT_EQ(result.status, DecodeStatus::ok);
  EXPECT_EQ(result.bytes.size(), 0u);
}

TEST(Decoder, LargestPossibleOutputOfAStream) {
  EXPECT_EQ(max_unpacked_size(0), 0u);
  EXPECT_EQ(max_unpacked_size(1), 0u);   // 8 bits hold no code
  EXPECT_EQ(max_unpacked_size(2), 1u);   // 16 bits: one literal
  EXPECT_EQ(max_unpacked_size(3), 18u);  // 24 bits: one reference
  // 17 bytes are 136 bits, exactly eight references of 17 bits at their longest length of 18.
  EXPECT_EQ(max_unpacked_size(17), 8u * 18);
}

}  // namespace
}  // namespace crushlet
