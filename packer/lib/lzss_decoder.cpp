// Decoding into a buffer that holds, ahead of the bytes being made, the 4096 bytes made before
// them: the ring's contents. A ring position names the byte produced at the output offset that
// was stored there last: output byte i went to ring position (4078 + i) mod 4096. So a
// reference to position p, met when `produced` bytes exist, reads from d places back, where
// d = (write position - p) mod 4096, or 4096 when p is the write position itself. Before any
// output exists the history is all zeros, as the ring starts, so a reference reaching before
// the first output byte needs no case of its own. Each full piece is taken by the caller,
// and its last 4096 bytes move to the front as the next piece's history.
//
// The result must equal a forward byte-by-byte copy, which gives overlapping references (d
// smaller than the length) their meaning: each byte read may be one that the same reference has
// just produced. The fast copy moves 8 bytes at a time when d is at least 8: every 8-byte piece
// then reads only bytes that are already final, so copying the pieces in order gives the same
// bytes. The three pieces of a reference (24 bytes), and the four literal bytes stored at once
// for fewer literals, may write past the code's end, into bytes that the codes that follow
// overwrite or, at the end, into spare room that is never handed over.
//
// The stream comes in pieces, copied behind what is still unread in an input area of its own.
// Bits come through a 64-bit buffer (BitReader, or the two words of WideBitReader in the bulk
// loop) that is topped up with one unaligned 8-byte load while at least 8 loaded bytes remain;
// below that the decoder waits for the next piece, and only once the stream has ended does the
// top-up go a byte at a time, so no load ever reaches past the stream. So the decoder can stop
// between any two steps for more input or for its output to be taken, and go on from there.
#include "lzss_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "bit_stream.h"
#include "byte_block.h"
#include "coder_constants.h"

namespace crushlet {
namespace {

constexpr std::uint32_t PIECE = 8;
// Bytes that the piecewise copy of one code may write: three pieces cover 18 bytes.
constexpr std::uint32_t PIECEWISE_REACH = 3 * PIECE;
constexpr std::uint32_t HISTORY_SIZE = WINDOW_SIZE;
// A bulk step: up to four literals, then the reference that follows them (53 bits at most).
constexpr std::uint32_t STEP_LITERALS = 4;
constexpr std::uint32_t MOST_STEP_OUTPUT = STEP_LITERALS - 1 + LOOKAHEAD_SIZE;
// Room after a piece: a step that starts just before the piece's end stores the four literal
// bytes, and the three copy pieces of a reference after three of them.
constexpr std::uint32_t SPARE_ROOM = STEP_LITERALS - 1 + PIECEWISE_REACH;

void copy_piece(std::uint8_t* destination, const std::uint8_t* source) {
  std::uint64_t piece;
  std::memcpy(&piece, source, PIECE);
  std::memcpy(destination, &piece, PIECE);
}

void copy_forward(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) destination[i] = source[i];
}

std::uint32_t reference_length(std::uint64_t code) {
  return (static_cast<std::uint32_t>(code >> (FLAG_BITS + POSITION_BITS)) & 0xF) + MIN_MATCH_LENGTH;
}

// 1 to 4096: a reference to the write position itself reads 4096 places back. `ring_offset` is
// the number of bytes produced so far, modulo 4096 at least.
std::uint32_t reference_distance(std::uint64_t code, std::uint32_t ring_offset) {
  const auto position = static_cast<std::uint32_t>(code >> FLAG_BITS) & WINDOW_MASK;
  return ((START_POSITION + ring_offset - position - 1) & WINDOW_MASK) + 1;
}

// The output being made: a piece of up to `capacity` bytes at `out`, with the 4096 bytes made
// before it (or the ring's initial zeros) just ahead of it and SPARE_ROOM after it.
struct Piece {
  std::uint8_t* out;
  std::uint32_t capacity;
  std::uint32_t produced = 0;     // bytes of this piece made so far
  std::uint32_t handed_over = 0;  // bytes of the output before this piece
};

// The flags of four codes in a row that are all literals.
constexpr std::uint64_t LITERAL_RUN_FLAGS = 1 | 1u << 9 | 1u << 18 | 1u << 27;

// The byte values of four literals whose codes begin at bit 0 of `bits` (at bits 1, 10, 19 and
// 28), as one little-endian word. Fields 1 and 3 move down one bit, then 2 and 3 two more.
std::uint32_t four_literals(std::uint64_t bits) {
  const std::uint64_t values = bits >> 1;  // at 0, 9, 18 and 27
  const std::uint64_t odd_moved = (values & 0x3FC00FF) | (values >> 1 & 0x3FC00FF00);
  return static_cast<std::uint32_t>(odd_moved & 0xFFFF) |
         (static_cast<std::uint32_t>(odd_moved >> 2) & 0xFFFF0000);
}

// The bulk of the stream, while at least 16 stream bytes remain, the piece is not full and the
// output has room for a whole step: no code can end the stream or overrun the output there,
// so the loop checks neither per code. A step takes the literals that come before the next
// reference, four at most, and that reference. Where the four flags sit is known in advance,
// so one mask and a count of trailing zeros find the first reference, and all four literal
// bytes are stored at once whatever their number: the bytes after the real ones are
// overwritten by the reference. A branch on each code's flag was mispredicted on about a
// quarter of the codes; the branch here, on a run of four literals, follows long runs well.
// Only references whose position field points fewer than 8 bytes back take another branch.
void decode_bulk(BitReader& reader, Piece& piece, std::uint32_t unpacked_size) {
  const std::uint32_t remaining = unpacked_size - piece.handed_over;
  if (remaining < MOST_STEP_OUTPUT || !reader.has_bulk_input()) return;
  const std::uint32_t end = std::min(piece.capacity, remaining - MOST_STEP_OUTPUT + 1);
  std::uint8_t* const out = piece.out;
  std::uint8_t* destination = out + piece.produced;
  std::uint8_t* const destination_end = out + end;
  // reference_distance without a count of the bytes made: the destination's address plus this
  // number is the write position's ring offset, modulo 4096. The loop then keeps one pointer,
  // which spares a few instructions a step.
  const std::uint32_t ring_adjust =
      START_POSITION + piece.handed_over - 1 -
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(out));
  WideBitReader bits(reader);
  while (destination < destination_end && bits.has_input()) {
    bits.top_up();
    const std::uint64_t codes = bits.peek();
    const std::uint64_t reference_flags = codes & LITERAL_RUN_FLAGS;
    store_u32_le(destination, four_literals(codes));
    if (reference_flags == 0) {
      destination += STEP_LITERALS;
      bits.consume(STEP_LITERALS * LITERAL_CODE_BITS);
      continue;
    }
    const auto literal_bits = static_cast<unsigned>(std::countr_zero(reference_flags));
    destination += literal_bits >> 3;  // literal_bits / 9, for 0, 9, 18 and 27
    const auto fields = static_cast<std::uint32_t>(codes >> (literal_bits + FLAG_BITS));
    // One less than the distance, 0 to 4095. The length field above the position field drops
    // out with the mask.
    const std::uint32_t back =
        (static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(destination)) + ring_adjust -
         fields) &
        WINDOW_MASK;
    const std::uint8_t* const source = destination - back - 1;
    const std::uint32_t length_field = fields >> POSITION_BITS & 0xF;
    if (back < PIECE - 1) [[unlikely]] {
      copy_forward(destination, source, length_field + MIN_MATCH_LENGTH);
    } else {
      // Each piece reads only bytes before it that are final: the pieces before it in this
      // copy are stored first.
      copy_piece(destination, source);
      copy_piece(destination + PIECE, source + PIECE);
      copy_piece(destination + 2 * PIECE, source + 2 * PIECE);
    }
    destination += length_field + MIN_MATCH_LENGTH;
    bits.consume(literal_bits + REFERENCE_CODE_BITS);
  }
  bits.give_back(reader);
  piece.produced = static_cast<std::uint32_t>(destination - out);
}

// One code with every check: near the end of the output or of the stream.
DecodeStatus decode_one(BitReader& reader, Piece& piece, std::uint32_t unpacked_size) {
  reader.refill();
  if (reader.available() < LITERAL_CODE_BITS) return DecodeStatus::truncated_stream;
  const std::uint64_t code = reader.peek();
  std::uint8_t* destination = piece.out + piece.produced;
  if ((code & 1) == 0) {
    *destination = static_cast<std::uint8_t>(code >> FLAG_BITS);
    piece.produced += 1;
    reader.consume(LITERAL_CODE_BITS);
    return DecodeStatus::ok;
  }
  if (reader.available() < REFERENCE_CODE_BITS) return DecodeStatus::truncated_stream;
  const std::uint32_t length = reference_length(code);
  const std::uint32_t distance = reference_distance(code, piece.handed_over + piece.produced);
  reader.consume(REFERENCE_CODE_BITS);
  if (length > unpacked_size - piece.handed_over - piece.produced) {
    return DecodeStatus::reference_past_end;
  }
  copy_forward(destination, destination - distance, length);
  piece.produced += length;
  return DecodeStatus::ok;
}

}  // namespace

std::uint64_t max_unpacked_size(std::uint64_t stream_bytes) {
  const std::uint64_t bits = 8 * stream_bytes;
  return bits / REFERENCE_CODE_BITS * LOOKAHEAD_SIZE +
         (bits % REFERENCE_CODE_BITS >= LITERAL_CODE_BITS ? 1 : 0);
}

// One buffer: the output piece with its history ahead and spare room behind, then the input
// area of DECODE_INPUT_SIZE + 8 bytes.
struct StreamDecoder::State {
  std::uint32_t unpacked_size = 0;
  std::optional<std::uint64_t> stream_size;
  ByteBlock buffer;
  std::uint8_t* input_area = nullptr;
  std::size_t input_area_size = 0;
  BitReader reader;
  Piece piece{nullptr, 0};

  std::uint64_t made() const { return std::uint64_t{piece.handed_over} + piece.produced; }
};

StreamDecoder::StreamDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamDecoder::~StreamDecoder() = default;

std::unique_ptr<StreamDecoder> StreamDecoder::create(std::uint32_t unpacked_size,
                                                     std::optional<std::uint64_t> stream_size,
                                                     DecodeStatus& status) {
  if (stream_size && unpacked_size > max_unpacked_size(*stream_size)) {
    status = DecodeStatus::size_beyond_stream;
    return nullptr;
  }
  status = DecodeStatus::out_of_memory;
  std::unique_ptr<State> state(new (std::nothrow) State);
  if (!state) return nullptr;
  const std::uint32_t capacity = std::min(unpacked_size, DECODE_PIECE_SIZE);
  // Zero-filled: the history starts as the ring's initial zeros. The stream's part follows.
  const std::size_t output_area = HISTORY_SIZE + capacity + SPARE_ROOM;
  state->input_area_size = DECODE_INPUT_SIZE + 8;
  state->buffer = ByteBlock::allocate(output_area + state->input_area_size);
  if (!state->buffer) return nullptr;
  state->unpacked_size = unpacked_size;
  state->stream_size = stream_size;
  state->input_area = state->buffer.data() + output_area;
  state->reader.load(state->input_area, state->input_area);
  state->piece = Piece{state->buffer.data() + HISTORY_SIZE, capacity};
  std::unique_ptr<StreamDecoder> decoder(new (std::nothrow) StreamDecoder(std::move(state)));
  if (!decoder) return nullptr;
  status = DecodeStatus::ok;
  if (stream_size && *stream_size == 0) decoder->input_ended_ = true;
  return decoder;
}

std::size_t StreamDecoder::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (s.stream_size) {
    bytes = bytes.first(static_cast<std::size_t>(
        std::min<std::uint64_t>(bytes.size(), *s.stream_size - stream_bytes_)));
  }
  const std::span<const std::uint8_t> unread = s.reader.unread();
  const std::uint8_t* const area_end = s.input_area + s.input_area_size;
  std::size_t room = static_cast<std::size_t>(area_end - (unread.data() + unread.size()));
  if (room < bytes.size() && unread.data() != s.input_area) {
    // What is left unread moves to the front and the new bytes follow it.
    if (!unread.empty()) std::memmove(s.input_area, unread.data(), unread.size());
    s.reader.load(s.input_area, s.input_area + unread.size());
    room = s.input_area_size - unread.size();
  }
  const std::size_t count = std::min(room, bytes.size());
  const std::span<const std::uint8_t> loaded = s.reader.unread();
  std::uint8_t* const end = const_cast<std::uint8_t*>(loaded.data() + loaded.size());
  if (count != 0) std::memcpy(end, bytes.data(), count);
  s.reader.load(loaded.data(), end + count);
  stream_bytes_ += count;
  if (s.stream_size && stream_bytes_ == *s.stream_size) input_ended_ = true;
  return count;
}

std::span<const std::uint8_t> StreamDecoder::output() const {
  const Piece& piece = state_->piece;
  return {piece.out + taken_, piece.produced - taken_};
}

bool StreamDecoder::complete() const {
  return state_->made() == state_->unpacked_size && taken_ == state_->piece.produced;
}

namespace {

// Decodes into `piece` until it is full, the stream needs more input, the output is complete,
// or a fault. The reader and the piece are worked on as locals, copied back at the end: the
// output stores could alias anything reached through a reference, and would make the loop keep
// the reader's bits in memory rather than in registers.
DecodeStatus decode_piece(BitReader& shared_reader, Piece& shared_piece,
                          std::uint32_t unpacked_size, bool input_ended) {
  BitReader reader = shared_reader;
  Piece piece = shared_piece;
  DecodeStatus status = DecodeStatus::ok;
  while (std::uint64_t{piece.handed_over} + piece.produced < unpacked_size &&
         piece.produced < piece.capacity) {
    if (!reader.has_bulk_input() && !input_ended) break;
    decode_bulk(reader, piece, unpacked_size);
    if (piece.produced >= piece.capacity ||
        std::uint64_t{piece.handed_over} + piece.produced == unpacked_size ||
        (!reader.has_bulk_input() && !input_ended)) {
      continue;
    }
    // Near the end of the output, or of a stream that has ended.
    if ((status = decode_one(reader, piece, unpacked_size)) != DecodeStatus::ok) break;
  }
  shared_reader = reader;
  shared_piece = piece;
  return status;
}

}  // namespace

void StreamDecoder::rebase() {
  State& s = *state_;
  Piece& piece = s.piece;
  // The last 4096 bytes made (with the ring's zeros or older output ahead of a short piece)
  // become the history of an empty piece.
  std::memmove(s.buffer.data(), piece.out + piece.produced - HISTORY_SIZE, HISTORY_SIZE);
  piece.handed_over += piece.produced;
  piece.produced = 0;
  taken_ = 0;
}

DecodeStatus StreamDecoder::run() {
  State& s = *state_;
  Piece& piece = s.piece;
  while (s.made() < s.unpacked_size) {
    if (piece.produced >= piece.capacity) {
      // A full piece waits until it is taken whole.
      if (taken_ < piece.produced) return DecodeStatus::ok;
      rebase();
    }
    if (const DecodeStatus status = decode_piece(s.reader, piece, s.unpacked_size, input_ended_);
        status != DecodeStatus::ok) {
      return status;
    }
    if (piece.produced < piece.capacity) break;  // more input needed, or the output complete
  }
  return DecodeStatus::ok;
}

std::size_t StreamDecoder::run_into(std::uint8_t* destination, std::size_t room,
                                    DecodeStatus& status) {
  State& s = *state_;
  Piece& piece = s.piece;
  status = DecodeStatus::ok;
  if (room < DIRECT_MIN_ROOM || taken_ != piece.produced || s.made() == s.unpacked_size) return 0;
  // The first 4096 bytes are made in the decoder's own piece, which has the history ahead of
  // them, and copied out; from then on the destination holds its own history.
  rebase();
  const std::uint32_t capacity = piece.capacity;
  piece.capacity = std::min(capacity, HISTORY_SIZE);
  status = decode_piece(s.reader, piece, s.unpacked_size, input_ended_);
  piece.capacity = capacity;
  const std::uint32_t first = piece.produced;
  std::memcpy(destination, piece.out, first);
  taken_ = first;
  if (status != DecodeStatus::ok || first < HISTORY_SIZE || s.made() == s.unpacked_size) {
    return first;
  }
  Piece direct{
      destination + first,
      static_cast<std::uint32_t>(std::min<std::size_t>(room - first - SPARE_ROOM, 0x7FFFFFFF)), 0,
      piece.handed_over + first};
  status = decode_piece(s.reader, direct, s.unpacked_size, input_ended_);
  // The decoder's own piece goes on after what the destination took, with its last 4096
  // bytes as the history.
  std::memcpy(s.buffer.data(), direct.out + direct.produced - HISTORY_SIZE, HISTORY_SIZE);
  piece.handed_over = direct.handed_over + direct.produced;
  piece.produced = 0;
  taken_ = 0;
  return first + direct.produced;
}

std::size_t StreamDecoder::read(std::uint8_t* destination, std::size_t capacity,
                                DecodeStatus& status) {
  status = DecodeStatus::ok;
  std::size_t given = 0;
  for (;;) {
    const std::span<const std::uint8_t> made = output();
    const std::size_t count = std::min(made.size(), capacity - given);
    if (count != 0) std::memcpy(destination + given, made.data(), count);
    take(count);
    given += count;
    if (given == capacity || complete()) return given;
    // With room enough, straight into the caller's area; else through the decoder's own piece.
    const std::size_t direct = run_into(destination + given, capacity - given, status);
    given += direct;
    if (status == DecodeStatus::ok && direct == 0) status = run();
    if (status != DecodeStatus::ok) return given;
    if (direct == 0 && output().empty()) return given;  // more of the stream is needed
  }
}

}  // namespace crushlet
