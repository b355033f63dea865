// Damaged, hostile and unreadable inputs given to the real program.
//
// Every refused input ends the same way: exit code 1, exactly one line on stderr naming the
// file, nothing on stdout and no file made. Damage that still leaves a decodable stream (a
// flipped bit, say) may unpack to other bytes; then the result is exactly what a plain
// reference decoder makes of the same file, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/program_runner.h"
#include "support/reference_decoder.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

Bytes header(std::uint32_t unpacked_size) {
  Bytes bytes = {'L', 'Z', 'S', 'S'};
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(unpacked_size >> (8 * i)));
  return bytes;
}

Bytes packed_file(const Bytes& input) {
  Bytes file = header(static_cast<std::uint32_t>(input.size()));
  const Bytes stream = testing::reference_compress(input);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

// What the reference decoder makes of a whole file; nullopt for a file it refuses.
std::optional<Bytes> reference_unpack(const Bytes& file) {
  if (file.size() < 8) return std::nullopt;
  const std::uint32_t size = file[4] | file[5] << 8 | file[6] << 16 | std::uint32_t{file[7]} << 24;
  return testing::reference_expand(Bytes(file.begin() + 8, file.end()), size);
}

Bytes sample_text() {
  std::string text;
  for (int line = 0; line < 12; ++line) {
    text += "line " + std::to_string(line * line) + ": the quick brown fox, the lazy dog\n";
  }
  return testing::bytes_of(text);
}

class DamagedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing::ProgramUnderTest::from_environment();
    ASSERT_FALSE(program_.empty()) << "CRUSHLET_PROGRAM names the program under test";
  }

  // A ceiling of 256 MiB on what the program may allocate: a decoder that allocated what a
  // hostile header claims would then fail for memory instead of being refused at once.
  // AddressSanitizer reserves far more address space than that, so there the ceiling is its
  // own limit on single allocations.
  testing::RunOptions memory_ceiling() const {
    if (program_.under_runner()) return {};
    if (kBuiltWithAddressSanitizer) {
      return {
          "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:max_allocation_size_mb=256:"
          "allocator_may_return_null=1\";",
          ""};
    }
    return {"ulimit -v 262144;", ""};
  }

  void expect_refused(const std::string& what, const std::vector<std::string>& arguments,
                      const std::string& message_start, const testing::RunOptions& options = {}) {
    const std::set<std::string> before = folder_.files();
    const testing::ProgramRun r = program_.run(folder_.path(), arguments, options);
    EXPECT_EQ(r.exit_code, 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(message_start, 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(folder_.files(), before) << what;
  }

  testing::ProgramUnderTest program_;
  testing::ScratchFolder folder_;
};

TEST_F(DamagedFile, DamagedPackedFilesAreRefused) {
  const Bytes good = packed_file(sample_text());
  std::vector<std::pair<std::string, Bytes>> cases;
  std::vector<std::size_t> cut_lengths = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17};
  for (std::size_t cut : {good.size() / 2, good.size() - 2, good.size() - 1}) {
    cut_lengths.push_back(cut);
  }
  for (std::size_t cut : cut_lengths) {
    cases.emplace_back("cut to " + std::to_string(cut) + " bytes",
                       Bytes(good.begin(), good.begin() + cut));
  }
  for (std::size_t size : {9u, 64u, 1000u, 5000u}) {
    cases.emplace_back(std::to_string(size) + " random bytes",
                       testing::random_bytes(size, static_cast<std::uint32_t>(size)));
  }
  const Bytes abc_stream = {0xC2, 0x88, 0x19, 0x03};
  for (std::uint32_t claim : {0x80000000u, 0xFFFFFFFFu, 20u}) {
    Bytes file = header(claim);
    file.insert(file.end(), abc_stream.begin(), abc_stream.end());
    cases.emplace_back("a claim of " + std::to_string(claim) + " bytes over 4 stream bytes", file);
  }

  for (const auto& [what, file] : cases) {
    ASSERT_FALSE(reference_unpack(file)) << what << " must be undecodable to be in this table";
    folder_.clear();
    folder_.write("in.lzss", file);
    expect_refused(what, {"-u", "in.lzss"}, "crushlet: 'in.lzss' is damaged or truncated",
                   memory_ceiling());
  }
}

TEST_F(DamagedFile, DamageFoundAfterPartOfTheOutputLeavesTheOldOutput) {
  // The output is written while it is decoded, so this cut is found only after several
  // hundred kilobytes have gone to the temporary file; the file that was there stays.
  const Bytes large = packed_file(testing::random_bytes(1 << 20, 3, 16));
  folder_.write("in.lzss", Bytes(large.begin(), large.begin() + large.size() * 3 / 4));
  folder_.write("in.out", testing::bytes_of("the old output"));
  expect_refused("a large file cut at three quarters", {"-u", "in.lzss"},
                 "crushlet: 'in.lzss' is damaged or truncated");
  EXPECT_EQ(folder_.contents("in.out"), testing::bytes_of("the old output"));
}

TEST_F(DamagedFile, FoldersAreRefused) {
  fs::create_directories(folder_.path() / "folder");
  folder_.write("folder/inside.txt", testing::bytes_of("abc"));
  expect_refused("folder to pack", {"folder", "out.lzss"}, "crushlet: cannot read 'folder': ");
  expect_refused("folder to unpack", {"-u", "folder", "out"}, "crushlet: cannot read 'folder': ");
}

TEST_F(DamagedFile, UnreadableFilesAreRefused) {
  testing::RunOptions options;
  if (::geteuid() == 0) {
    // Permission bits do not stop root, so the program runs as nobody instead; a runner such
    // as wine is set up for root alone.
    if (program_.under_runner()) GTEST_SKIP() << "cannot drop root for a program under a runner";
    options.wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  folder_.write("secret.txt", testing::bytes_of("abc"));
  folder_.write("secret.lzss", packed_file(testing::bytes_of("abc")));
  fs::permissions(folder_.path() / "secret.txt", fs::perms::none);
  fs::permissions(folder_.path() / "secret.lzss", fs::perms::none);
  expect_refused("unreadable file to pack", {"secret.txt", "out.lzss"},
                 "crushlet: cannot open 'secret.txt': ", options);
  expect_refused("unreadable file to unpack", {"-u", "secret.lzss", "out"},
                 "crushlet: cannot open 'secret.lzss': ", options);
}

// Every single bit flip past the signature of a small packed file, and one in it: each file
// either unpacks to exactly the reference decoder's bytes or is refused like any damaged file.
TEST_F(DamagedFile, FlippedBitsDecodeAsTheReferenceDoesOrAreRefused) {
  const Bytes good = packed_file(testing::bytes_of("abcabcabc, hello hello, world world"));
  // A runner such as wine starts slowly; there every fifth bit is enough.
  const std::size_t stride = program_.under_runner() ? 5 : 1;
  std::vector<std::size_t> bits = {3};  // in the signature, which is not checked
  for (std::size_t bit = 32; bit < 8 * good.size(); bit += stride) bits.push_back(bit);

  int refused = 0;
  for (std::size_t bit : bits) {
    Bytes file = good;
    file[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const std::optional<Bytes> expected = reference_unpack(file);
    const std::string what = "bit " + std::to_string(bit) + " flipped";
    folder_.clear();
    folder_.write("in.lzss", file);
    if (!expected) {
      ++refused;
      expect_refused(what, {"-u", "in.lzss"}, "crushlet: 'in.lzss' is damaged or truncated",
                     memory_ceiling());
      continue;
    }
    const testing::ProgramRun r = program_.run(folder_.path(), {"-u", "in.lzss"});
    ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(folder_.contents("in.out"), *expected) << what;
  }
  // Both outcomes must occur, or the table does not test what it claims to.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, static_cast<int>(bits.size()));
}

}  // namespace
}  // namespace crushlet
