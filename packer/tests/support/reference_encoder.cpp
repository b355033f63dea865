/*
 * Packs bytes as LZSS codes, finding matches through binary search trees over the strings that
 * start in a 4096-byte ring, one tree per first byte. reference_compress() moves the coding
 * position r through the ring, and insert_node() both adds the string at r and leaves its longest
 * match in match_length and match_position for the next code. All state is shared between calls
 * and reset at the start of each, so calls must not overlap.
 */
#include "reference_encoder.h"

#include "lib/container_format.h"

namespace crushlet::testing {
namespace {

constexpr unsigned N = 4096;       // ring size
constexpr unsigned F = 18;         // look-ahead and string length
constexpr unsigned THRESHOLD = 2;  // longest match still sent as literals
constexpr unsigned NIL = N;        // empty link

unsigned char window[N + F];
// Entries from N + 1 on are the tree roots, one per first byte. A root has only a right child, so
// left_child needs no such entries.
unsigned right_child[N + 1 + 256];
unsigned left_child[N + 1];
// parent[NIL] is a real slot, so linking an absent child needs no check.
unsigned parent[N + 1];
unsigned match_length;
unsigned match_position;

std::vector<std::uint8_t> stream;
std::uint64_t bit_count;

// Bits fill each byte from the lowest up: 1, 0, 1 gives 0x05.
void put_bit(unsigned bit) {
  if (bit_count % 8 == 0) stream.push_back(0);
  if (bit) stream.back() |= static_cast<std::uint8_t>(1u << (bit_count % 8));
  ++bit_count;
}

void put_field(unsigned value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) put_bit((value >> i) & 1);
}

// Length in bytes by the 32-bit word rule: a partial last word of b bits counts b/8 + 1.
std::uint64_t stored_length() {
  const std::uint64_t words = bit_count / 32;
  const std::uint64_t rest = bit_count % 32;
  return words * 4 + (rest == 0 ? 0 : rest / 8 + 1);
}

void init_tree() {
  for (unsigned i = 0; i < N + 1 + 256; ++i) right_child[i] = NIL;
  for (unsigned i = 0; i <= N; ++i) left_child[i] = NIL;
  for (unsigned i = 0; i <= N; ++i) parent[i] = NIL;
}

void insert_node(unsigned r) {
  match_length = 0;
  match_position = 0;
  right_child[r] = NIL;
  left_child[r] = NIL;
  unsigned p = N + 1 + window[r];
  int cmp = 1;
  for (;;) {
    if (cmp >= 0) {
      if (right_child[p] != NIL) {
        p = right_child[p];
      } else {
        right_child[p] = r;
        parent[r] = p;
        return;
      }
    } else {
      if (left_child[p] != NIL) {
        p = left_child[p];
      } else {
        left_child[p] = r;
        parent[r] = p;
        return;
      }
    }
    unsigned i;
    for (i = 1; i < F; ++i) {
      cmp = int(window[r + i]) - int(window[p + i]);
      if (cmp != 0) break;
    }
    // Only a strictly longer match replaces the last, so on a tie the node met first on the way
    // down decides the position written.
    if (i > match_length) {
      match_position = p;
      match_length = i;
      if (i >= F) break;
    }
  }
  // All F bytes agree, so r takes over p's place: the newer copy stays in the ring longer.
  parent[r] = parent[p];
  left_child[r] = left_child[p];
  right_child[r] = right_child[p];
  parent[left_child[p]] = r;
  parent[right_child[p]] = r;
  if (right_child[parent[p]] == p) {
    right_child[parent[p]] = r;
  } else {
    left_child[parent[p]] = r;
  }
  parent[p] = NIL;
  left_child[p] = NIL;
  right_child[p] = NIL;
}

void delete_node(unsigned p) {
  if (parent[p] == NIL) return;
  unsigned q;
  if (right_child[p] == NIL) {
    q = left_child[p];
  } else if (left_child[p] == NIL) {
    q = right_child[p];
  } else {
    // With two children, p is replaced by its in-order predecessor, the rightmost node of its left
    // subtree, which keeps the order.
    q = left_child[p];
    if (right_child[q] != NIL) {
      while (right_child[q] != NIL) q = right_child[q];
      right_child[parent[q]] = left_child[q];
      parent[left_child[q]] = parent[q];
      left_child[q] = left_child[p];
      parent[left_child[p]] = q;
    }
    right_child[q] = right_child[p];
    parent[right_child[p]] = q;
  }
  parent[q] = parent[p];
  if (right_child[parent[p]] == p) {
    right_child[parent[p]] = q;
  } else {
    left_child[parent[p]] = q;
  }
  parent[p] = NIL;
  left_child[p] = NIL;
  right_child[p] = NIL;
}

}  // namespace

std::vector<std::uint8_t> reference_compress(const std::vector<std::uint8_t>& input) {
  stream.clear();
  bit_count = 0;
  for (unsigned i = 0; i < N + F; ++i) window[i] = 0;
  init_tree();

  std::size_t next = 0;
  unsigned r = N - F;  // coding position
  unsigned s = 0;      // fill position
  unsigned len = 0;
  while (len < F && next < input.size()) window[r + len++] = input[next++];
  if (len != 0) {
    // Strings from the zeros before the input go in first, so even the first code can be a match;
    // r goes last to leave its own match.
    for (unsigned i = 1; i <= F - 1; ++i) insert_node(r - i);
    insert_node(r);
  }
  while (len > 0) {
    // Near the end, a match can run into stale bytes behind the look-ahead.
    if (match_length > len) match_length = len;
    if (match_length <= THRESHOLD) {
      match_length = 1;
      put_field(0, 1);
      put_field(window[r], 8);
    } else {
      put_field(1, 1);
      put_field(match_position, 12);
      // Lengths 3 to 18 are stored as 0 to 15.
      put_field(match_length - (THRESHOLD + 1), 4);
    }
    const unsigned last_match_length = match_length;
    unsigned i = 0;
    while (i < last_match_length && next < input.size()) {
      // The string at s must leave the tree before its first byte is overwritten.
      delete_node(s);
      const unsigned char c = input[next++];
      window[s] = c;
      if (s < F) window[s + N] = c;  // mirror of the first ring bytes
      s = (s + 1) % N;
      r = (r + 1) % N;
      insert_node(r);
      ++i;
    }
    while (i++ < last_match_length) {
      delete_node(s);
      s = (s + 1) % N;
      r = (r + 1) % N;
      if (--len) insert_node(r);
    }
  }
  // This can only add zero bytes: 72 bits fill 9 bytes, but the rule gives 8 + 2 = 10.
  stream.resize(stored_length(), 0);
  return stream;
}

std::vector<std::uint8_t> reference_packed_file(const std::vector<std::uint8_t>& input) {
  const PackedHeader header = make_packed_header(static_cast<std::uint32_t>(input.size()));
  std::vector<std::uint8_t> file(header.begin(), header.end());
  const std::vector<std::uint8_t> stream = reference_compress(input);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

}  // namespace crushlet::testing
