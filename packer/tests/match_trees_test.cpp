// The match trees give, insertion by insertion, what a plain binary search tree walked byte by
// byte gives, also while many trees at once are in the ordered form and take strings in no
// order, are replaced by equal strings and lose nodes anywhere.
#include "lib/match_trees.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace crushlet {
namespace {

// The trees as the coding rules state them, one byte compared at a time.
class PlainTrees {
 public:
  explicit PlainTrees(const std::uint8_t* window) : window_(window) {
    left_.fill(NONE);
    right_.fill(NONE);
    parent_.fill(NONE);
    root_.fill(NONE);
  }

  // Inserts the string at `position`; returns the longest match met, the first one on a tie.
  std::pair<std::uint32_t, std::uint32_t> insert(std::uint32_t position) {
    const std::uint8_t* key = &window_[position];
    std::uint32_t* link = &root_[key[0]];
    std::uint32_t above = ROOT + key[0];
    std::uint32_t best_length = 0;
    std::uint32_t best_node = 0;
    while (*link != NONE) {
      const std::uint32_t node = *link;
      std::uint32_t length = 1;
      while (length < LOOKAHEAD_SIZE && key[length] == window_[node + length]) ++length;
      if (length > best_length) {
        best_length = length;
        best_node = node;
      }
      if (length == LOOKAHEAD_SIZE) {
        // The new string takes the equal one's place.
        left_[position] = left_[node];
        right_[position] = right_[node];
        parent_[position] = parent_[node];
        if (left_[node] != NONE) parent_[left_[node]] = position;
        if (right_[node] != NONE) parent_[right_[node]] = position;
        *link = position;
        parent_[node] = NONE;
        return {best_length, best_node};
      }
      above = node;
      link = key[length] > window_[node + length] ? &right_[node] : &left_[node];
    }
    *link = position;
    parent_[position] = above;
    left_[position] = right_[position] = NONE;
    return {best_length, best_node};
  }

  // Removes the string at `position`, if it is in a tree: a node with two children gives its
  // place to its in-order predecessor.
  void remove(std::uint32_t position) {
    if (parent_[position] == NONE) return;
    std::uint32_t successor;
    if (right_[position] == NONE) {
      successor = left_[position];
    } else if (left_[position] == NONE) {
      successor = right_[position];
    } else {
      successor = left_[position];
      while (right_[successor] != NONE) successor = right_[successor];
      if (successor != left_[position]) {
        right_[parent_[successor]] = left_[successor];
        if (left_[successor] != NONE) parent_[left_[successor]] = parent_[successor];
        left_[successor] = left_[position];
        parent_[left_[position]] = successor;
      }
      right_[successor] = right_[position];
      parent_[right_[position]] = successor;
    }
    const std::uint32_t above = parent_[position];
    if (successor != NONE) parent_[successor] = above;
    link_to(above, position) = successor;
    parent_[position] = NONE;
  }

 private:
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;
  static constexpr std::uint32_t ROOT = WINDOW_SIZE;  // parent of a tree's top: ROOT + c

  std::uint32_t& link_to(std::uint32_t above, std::uint32_t child) {
    if (above >= ROOT) return root_[above - ROOT];
    return left_[above] == child ? left_[above] : right_[above];
  }

  const std::uint8_t* window_;
  std::array<std::uint32_t, WINDOW_SIZE> left_;
  std::array<std::uint32_t, WINDOW_SIZE> right_;
  std::array<std::uint32_t, WINDOW_SIZE> parent_;
  std::array<std::uint32_t, 256> root_;
};

// How the match trees take the strings that the plain trees insert.
enum class Insertion {
  EVERY_MATCH,  // insert_node everywhere, every match compared
  AS_CODED,     // as the coding loop does: positions inside a reference only placed
};

// Feeds `stream` through the window as the coding loop does (each node leaves before its bytes
// are overwritten) into both the match trees and the plain ones, and compares the matches
// asked for. Returns whether any tree was in the ordered form.
bool expect_plain_matches(const std::vector<std::uint8_t>& stream, Insertion insertion) {
  bool ordered_seen = false;
  auto trees = std::make_unique<MatchTrees>();
  trees->init_tree();
  auto plain = std::make_unique<PlainTrees>(trees->window.data());
  auto write = [&](std::uint32_t index) {
    const std::uint32_t position = index % WINDOW_SIZE;
    trees->window[position] = stream[index];
    if (position < LOOKAHEAD_SIZE) trees->window[WINDOW_SIZE + position] = stream[index];
  };
  for (std::uint32_t index = 0; index < LOOKAHEAD_SIZE - 1; ++index) write(index);
  std::uint32_t covered_until = 0;  // the positions up to here lie inside a reference
  for (std::uint32_t index = 0; index + LOOKAHEAD_SIZE <= stream.size(); ++index) {
    const std::uint32_t incoming = index + LOOKAHEAD_SIZE - 1;
    if (incoming >= WINDOW_SIZE) {
      trees->delete_node(incoming % WINDOW_SIZE);
      plain->remove(incoming % WINDOW_SIZE);
    }
    write(incoming);
    const std::uint32_t position = index % WINDOW_SIZE;
    const bool placed = insertion == Insertion::AS_CODED && index < covered_until;
    if (placed) {
      trees->place_node(position);
    } else {
      trees->insert_node(position);
    }
    const auto [length, node] = plain->insert(position);
    ordered_seen = ordered_seen || trees->ordered.holds(stream[index]);
    if (placed) continue;
    EXPECT_EQ(trees->match_length, length) << "at stream index " << index;
    if (trees->match_length != length) return ordered_seen;
    // Only a match that a reference can send names its node.
    if (length >= MIN_MATCH_LENGTH) {
      EXPECT_EQ(trees->match_position, node) << "at stream index " << index;
      if (trees->match_position != node) return ordered_seen;
      covered_until = index + length;
    }
  }
  return ordered_seen;
}

struct StreamKind {
  std::string name;
  bool makes_trees_deep;
  std::function<std::vector<std::uint8_t>(std::mt19937&)> make;
};

// Failure messages show the kind's name rather than its bytes.
void PrintTo(const StreamKind& kind, std::ostream* out) {
  *out << kind.name;
}

constexpr std::size_t STREAM_SIZE = 96 * 1024;

// Records of a tag byte and a counter of the tag's own: one deep tree per tag at once.
void append_tagged_counters(std::vector<std::uint8_t>& out, std::size_t size, unsigned tags,
                            bool falling) {
  std::vector<std::uint64_t> counters(tags, 0);
  for (unsigned record = 0; out.size() < size; ++record) {
    const unsigned tag = record % tags;
    const std::uint64_t value = falling ? ~counters[tag] : counters[tag];
    ++counters[tag];
    out.push_back(static_cast<std::uint8_t>(0xA0 + tag));
    for (int shift = 48; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  out.resize(size);
}

std::vector<StreamKind> stream_kinds() {
  return {
      {"ManyRisingTreesAtOnce", true,
       [](std::mt19937&) {
         std::vector<std::uint8_t> out;
         append_tagged_counters(out, STREAM_SIZE, 24, false);
         return out;
       }},
      {"RisingThenScattered", true,
       // Trees made deep and ordered, then given keys anywhere in them, equal ones among them.
       [](std::mt19937& random) {
         std::vector<std::uint8_t> out;
         append_tagged_counters(out, STREAM_SIZE / 3, 12, false);
         while (out.size() < STREAM_SIZE) {
           out.push_back(static_cast<std::uint8_t>(0xA0 + random() % 12));
           for (int k = 0; k < 7; ++k) out.push_back(static_cast<std::uint8_t>(random() % 3));
         }
         out.resize(STREAM_SIZE);
         return out;
       }},
      {"FallingAndRisingInTurn", true,
       [](std::mt19937&) {
         std::vector<std::uint8_t> out;
         for (unsigned part = 0; out.size() < STREAM_SIZE; ++part) {
           append_tagged_counters(out, out.size() + 12 * 1024, 6 + part % 5, part % 2 == 1);
         }
         out.resize(STREAM_SIZE);
         return out;
       }},
      {"RisingStretchesTwice", true,
       // Each stretch of rising counters comes again soon after: in the ordered form, strings
       // equal in all 18 bytes replace each other, mostly inside references.
       [](std::mt19937&) {
         std::vector<std::uint8_t> out;
         std::uint64_t value = 0;
         while (out.size() < STREAM_SIZE) {
           std::vector<std::uint8_t> stretch;
           for (int record = 0; record < 200; ++record, ++value) {
             stretch.push_back(static_cast<std::uint8_t>(0xA0 + value % 3));
             for (int shift = 48; shift >= 0; shift -= 8)
               stretch.push_back(static_cast<std::uint8_t>(value >> shift));
           }
           out.insert(out.end(), stretch.begin(), stretch.end());
           out.insert(out.end(), stretch.begin(), stretch.end());
         }
         out.resize(STREAM_SIZE);
         return out;
       }},
      {"ShortRisingRunsAtRandomPlaces", true,
       // Each run of rising keys starts somewhere inside its tree and grows a chain there that
       // moves the tree to the ordered form; the next run's keys then land anywhere in it, and
       // send the tree back to links.
       [](std::mt19937& random) {
         std::vector<std::uint8_t> out;
         while (out.size() < STREAM_SIZE) {
           std::array<std::uint8_t, 5> base;
           for (auto& byte : base) byte = static_cast<std::uint8_t>(random() % 0x80);
           const auto first = static_cast<std::uint8_t>(random() % 0x40);
           for (std::uint8_t record = 0; record < 48; ++record) {
             out.push_back(0xB0);
             out.insert(out.end(), base.begin(), base.end());
             out.push_back(static_cast<std::uint8_t>(first + record));
           }
           for (int k = 0; k < 200; ++k) out.push_back(static_cast<std::uint8_t>(random() % 0x40));
         }
         out.resize(STREAM_SIZE);
         return out;
       }},
      {"SortedRunsOfFewSymbols", false,
       // Long equal stretches: many strings equal in all 18 bytes replace each other.
       [](std::mt19937& random) {
         std::vector<std::uint8_t> out;
         while (out.size() < STREAM_SIZE) {
           const auto symbol = static_cast<std::uint8_t>(random() % 4);
           out.insert(out.end(), 1 + random() % 300, symbol);
         }
         out.resize(STREAM_SIZE);
         return out;
       }},
  };
}

class MatchTreesAgainstPlain : public ::testing::TestWithParam<StreamKind> {};

TEST_P(MatchTreesAgainstPlain, SameMatchAtEveryInsertion) {
  std::mt19937 random(12345);
  const bool ordered_seen = expect_plain_matches(GetParam().make(random), Insertion::EVERY_MATCH);
  // Else the stream no longer reaches the ordered form that it is here to try.
  if (GetParam().makes_trees_deep) {
    EXPECT_TRUE(ordered_seen);
  }
}

// Strings only placed must leave the trees as inserting them would.
TEST_P(MatchTreesAgainstPlain, SameMatchWherePlacedStringsLieBetween) {
  std::mt19937 random(12345);
  const bool ordered_seen = expect_plain_matches(GetParam().make(random), Insertion::AS_CODED);
  if (GetParam().makes_trees_deep) {
    EXPECT_TRUE(ordered_seen);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, MatchTreesAgainstPlain, ::testing::ValuesIn(stream_kinds()),
                         [](const ::testing::TestParamInfo<StreamKind>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace crushlet
