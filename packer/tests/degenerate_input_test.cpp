// On inputs that make the search trees degenerate (counters, timestamps, ramps, sorted data:
// strings that arrive in order and chain up thousands of nodes deep) the encoder still writes
// exactly the stream of the plain reference encoder, on one thread and spread over several.
#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "support/buffer_coding.h"
#include "support/degenerate_inputs.h"
#include "support/reference_encoder.h"

namespace crushlet {
namespace testing {

// Test names and failure messages show the kind's name rather than the record's bytes.
void PrintTo(const DegenerateKind& kind, std::ostream* out) {
  *out << kind.name;
}

}  // namespace testing

namespace {

using testing::compress_buffer_on_threads;
using testing::DegenerateKind;
using testing::PackedBuffer;
using Bytes = std::vector<std::uint8_t>;

// Long enough to fill the 4096-byte window many times over, to let a tree of one first byte
// grow to its largest and to pass the 128 KiB above which the encoder searches on threads
// of its own, with a tail that ends inside a record; short enough for the reference encoder,
// which walks the deep trees node by node, and for the sanitizer build.
constexpr std::size_t INPUT_SIZE = 136 * 1024 + 5;

class DegenerateInput : public ::testing::TestWithParam<DegenerateKind> {};

TEST_P(DegenerateInput, SameStreamAsReferenceOnAnyNumberOfThreads) {
  const Bytes input = GetParam().make(INPUT_SIZE);
  ASSERT_EQ(input.size(), INPUT_SIZE);
  const Bytes expected = testing::reference_compress(input);
  for (const unsigned threads : {1u, 2u, 3u, 16u}) {
    const std::optional<PackedBuffer> packed =
        compress_buffer_on_threads(input.data(), static_cast<std::uint32_t>(input.size()), threads);
    ASSERT_TRUE(packed);
    EXPECT_EQ(Bytes(packed->data.data(), packed->data.data() + packed->packed_size), expected)
        << "on " << threads << " threads";
  }
}

std::string test_name(const ::testing::TestParamInfo<DegenerateKind>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DegenerateInput, ::testing::ValuesIn(testing::degenerate_kinds()),
                         test_name);

// The benchmark asks for kinds by name and size: each name must be unique and each kind must
// give exactly the size asked for, also where that cuts a value or record short.
TEST(DegenerateKinds, UniqueNamesAndExactSizes) {
  std::set<std::string> names;
  for (const auto& kind : testing::degenerate_kinds()) {
    EXPECT_TRUE(names.insert(kind.name).second) << kind.name;
    for (const std::size_t size : {0u, 1u, 17u, 4097u}) {
      EXPECT_EQ(kind.make(size).size(), size) << kind.name << " of " << size << " bytes";
    }
    EXPECT_EQ(testing::make_degenerate_input(kind.name, 100), kind.make(100)) << kind.name;
  }
  EXPECT_FALSE(testing::make_degenerate_input("no-such-kind", 100));
}

}  // namespace
}  // namespace crushlet
