// The coding loop. The window starts as 4096 zeros with the first 18 input bytes at 4078; the
// 17 positions before 4078 (strings of zeros running into the look-ahead) are inserted ahead of
// the first byte, so an input that starts with zeros can refer to them. At every step the last
// insertion's match decides the code: a literal for 2 bytes or fewer, else a reference. Then
// the window slides by the coded length: the oldest position leaves its tree, the next input
// byte takes its place (and its mirror copy for ring positions below 18), and the new coding
// position is inserted. Once the input runs out the look-ahead shrinks instead.
#include "lzss_encoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "bit_cursor.h"
#include "match_trees.h"

namespace crushlet {

std::optional<PackedBuffer> compress_buffer(const std::uint8_t* data, std::uint32_t length) {
  std::unique_ptr<MatchTrees> trees(new (std::nothrow) MatchTrees);
  if (!trees) return std::nullopt;
  PackedBuffer result;
  result.data = ByteBlock::allocate(static_cast<std::size_t>(stream_area_size(length)));
  if (!result.data) return std::nullopt;
  result.unpacked_size = length;

  MatchTrees& t = *trees;
  BitCursor cursor = bit_cursor_open(result.data.data(), result.data.size());
  std::uint32_t coding_position = START_POSITION;
  std::uint32_t fill_position = 0;
  t.init_tree();

  std::uint32_t lookahead = std::min(length, LOOKAHEAD_SIZE);
  std::copy_n(data, lookahead, &t.window[START_POSITION]);
  std::uint32_t next_input = lookahead;

  if (lookahead != 0) {
    for (std::uint32_t i = 1; i < LOOKAHEAD_SIZE; ++i) t.insert_node(START_POSITION - i);
    t.insert_node(coding_position);
  }

  while (lookahead != 0) {
    std::uint32_t match_length = std::min(t.match_length, lookahead);
    if (match_length <= MATCH_THRESHOLD) {
      put_bits(cursor, 0, FLAG_BITS);
      put_bits(cursor, t.window[coding_position], LITERAL_BITS);
      match_length = 1;
    } else {
      put_bits(cursor, 1, FLAG_BITS);
      put_bits(cursor, t.match_position, POSITION_BITS);
      put_bits(cursor, match_length - MIN_MATCH_LENGTH, LENGTH_BITS);
    }

    std::uint32_t advanced = 0;
    for (; advanced < match_length && next_input < length; ++advanced) {
      t.delete_node(fill_position);
      const std::uint8_t byte = data[next_input++];
      t.window[fill_position] = byte;
      if (fill_position < LOOKAHEAD_SIZE) t.window[WINDOW_SIZE + fill_position] = byte;
      fill_position = (fill_position + 1) & WINDOW_MASK;
      coding_position = (coding_position + 1) & WINDOW_MASK;
      t.insert_node(coding_position);
    }
    for (; advanced < match_length; ++advanced) {
      t.delete_node(fill_position);
      fill_position = (fill_position + 1) & WINDOW_MASK;
      coding_position = (coding_position + 1) & WINDOW_MASK;
      if (--lookahead != 0) t.insert_node(coding_position);
    }
  }

  result.packed_size = bit_cursor_length(cursor);
  return result;
}

}  // namespace crushlet
