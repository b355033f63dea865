// The crushlet program as a user meets it: names derived and chosen, exact output files and
// status report, exit codes, one-line messages on failure, and no file lost or left behind.
//
// The program runs in a fresh folder with relative names. CRUSHLET_PROGRAM names the program
// and CRUSHLET_RUNNER, when set, a command to run it through (such as "wine"), so the same
// table checks every build of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/program_runner.h"
#include "support/reference_encoder.h"
#include "support/sample_inputs.h"

namespace crushlet {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::bytes_of;

const std::string kUsage =
    "usage:\r\n  to compress: crushlet input [output]\r\n  to decompress: crushlet -u input "
    "output\r\n";

std::string report_for(std::uint32_t unpacked, std::uint32_t packed, std::uint32_t ratio,
                       std::uint32_t items, std::uint32_t direct, std::uint32_t dictionary) {
  return "status: \r\n   total compression time: 0 seconds\r\n            average speed: " +
         std::to_string(unpacked >> 10) +
         " kbytes/sec\r\n       unpacked file size: " + std::to_string(unpacked) +
         " bytes\r\n         packed data size: " + std::to_string(packed) +
         " bytes\r\n        compression ratio: " + std::to_string(ratio) +
         " percent\r\n\r\n              total items: " + std::to_string(items) +
         "\r\n  direct (unpacked) bytes: " + std::to_string(direct) +
         "\r\n       dictionary entries: " + std::to_string(dictionary) + "\r\n";
}

using RunResult = testing::ProgramRun;

class CrushletCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(program_.empty()) << "CRUSHLET_PROGRAM names the program under test";
  }

  bool under_runner() const { return program_.under_runner(); }
  RunResult run(const std::vector<std::string>& arguments) {
    return program_.run(folder_, arguments);
  }
  // Starts the next case of a table in an empty folder.
  void clear() { scratch_.clear(); }
  void write(const std::string& name, const Bytes& bytes) { scratch_.write(name, bytes); }
  Bytes contents(const std::string& name) { return scratch_.contents(name); }
  bool exists(const std::string& name) { return fs::exists(folder_ / name); }
  std::set<std::string> files() { return scratch_.files(); }

  const testing::ProgramUnderTest program_ = testing::ProgramUnderTest::from_environment();
  const testing::ScratchFolder scratch_;
  const fs::path& folder_ = scratch_.path();
};

const Bytes kAbc = bytes_of("abc");
const Bytes kAbcPacked = {0x4C, 0x5A, 0x53, 0x53, 0x03, 0, 0, 0, 0xC2, 0x88, 0x19, 0x03};

TEST_F(CrushletCli, WithoutAnInputNameItPrintsUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-u"}, {"-x"}, {"-u", "-x"}}) {
    const RunResult r = run(arguments);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, kUsage);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CrushletCli, PacksToExactBytesAndReports) {
  write("a.txt", kAbc);
  const RunResult r = run({"a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report_for(3, 4, 133, 3, 3, 0));
  EXPECT_EQ(contents("a.lzss"), kAbcPacked);
}

TEST_F(CrushletCli, OutputNames) {
  const struct {
    std::vector<std::string> arguments;
    std::string input;  // the file to create before the run
    std::set<std::string> after;
  } cases[] = {
      {{"a.txt"}, "a.txt", {"a.txt", "a.lzss"}},
      {{"a.txt", "b.bin"}, "a.txt", {"a.txt", "b.bin"}},
      {{"a.txt", "b.bin", "c.bin"}, "a.txt", {"a.txt", "c.bin"}},
      {{"-x", "a.txt"}, "a.txt", {"a.txt", "a.lzss"}},
      {{"-U", "a.txt"}, "a.txt", {"a.txt", "a.lzss"}},
      {{"readme"}, "readme", {"readme", "readme.lzss"}},
      {{"a.tar.gz"}, "a.tar.gz", {"a.tar.gz", "a.tar.lzss"}},
      {{".profile"}, ".profile", {".profile", ".lzss"}},
      {{"my file.txt"}, "my file.txt", {"my file.txt", "my file.lzss"}},
      {{"old.d/readme"}, "old.d/readme", {"old.d/readme", "old.d/readme.lzss"}},
  };
  for (const auto& c : cases) {
    clear();
    write(c.input, kAbc);
    const RunResult r = run(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.input;
    EXPECT_EQ(files(), c.after) << ::testing::PrintToString(c.arguments);
  }
}

TEST_F(CrushletCli, UnpacksUnderTheOutName) {
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"-u", "a.lzss"}, "a.out"},      {{"a.lzss", "-u"}, "a.out"},
      {{"-unpack", "a.lzss"}, "a.out"}, {{"-u", "a.lzss", "b.txt"}, "b.out"},
      {{"-u", "a.lzss", "b"}, "b.out"}, {{"-u", "a.lzss", "out.d/b"}, "out.d/b.out"},
  };
  for (const auto& c : cases) {
    clear();
    fs::create_directories(folder_ / "out.d");
    write("a.lzss", kAbcPacked);
    const RunResult r = run(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.output;
    EXPECT_EQ(r.out, "") << c.output;
    EXPECT_EQ(files(), (std::set<std::string>{"a.lzss", c.output}));
    EXPECT_EQ(contents(c.output), kAbc) << c.output;
  }
}

TEST_F(CrushletCli, RoundTripsRealFiles) {
  const auto corpus = testing::corpus_files();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  for (const auto& file : {corpus.front(), corpus.back()}) {
    write("input", file.bytes);
    ASSERT_EQ(run({"input", "packed.lzss"}).exit_code, 0);
    ASSERT_EQ(run({"-u", "packed.lzss", "restored"}).exit_code, 0);
    EXPECT_EQ(contents("restored.out"), file.bytes) << file.name;
  }
}

TEST_F(CrushletCli, LargeFilePacksExactlyOnItsThreads) {
  // Large enough for the program to search on all the CPUs it may use: the file must still
  // hold the one determined stream, and come back whole.
  const auto corpus = testing::corpus_files();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  Bytes input;
  for (const auto& file : corpus) input.insert(input.end(), file.bytes.begin(), file.bytes.end());
  write("large", input);
  ASSERT_EQ(run({"large", "large.lzss"}).exit_code, 0);
  Bytes expected = {0x4C, 0x5A, 0x53, 0x53};
  for (int i = 0; i < 4; ++i)
    expected.push_back(static_cast<std::uint8_t>(input.size() >> (8 * i)));
  const Bytes stream = testing::reference_compress(input);
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(contents("large.lzss"), expected);
  ASSERT_EQ(run({"-u", "large.lzss", "large"}).exit_code, 0);
  EXPECT_EQ(contents("large.out"), input);
}

TEST_F(CrushletCli, EmptyFilePacksToBareHeaderAndBack) {
  write("empty.txt", {});
  const RunResult packed = run({"empty.txt"});
  EXPECT_EQ(packed.exit_code, 0);
  EXPECT_EQ(packed.out, report_for(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(contents("empty.lzss"), (Bytes{0x4C, 0x5A, 0x53, 0x53, 0, 0, 0, 0}));
  EXPECT_EQ(run({"-u", "empty.lzss"}).exit_code, 0);
  ASSERT_TRUE(exists("empty.out"));
  EXPECT_EQ(contents("empty.out"), Bytes{});
}

TEST_F(CrushletCli, InputAndOutputMayBeTheSameFile) {
  write("a.lzss", kAbc);
  EXPECT_EQ(run({"a.lzss"}).exit_code, 0);
  EXPECT_EQ(contents("a.lzss"), kAbcPacked);

  write("a.out", kAbcPacked);
  EXPECT_EQ(run({"-u", "a.out"}).exit_code, 0);
  EXPECT_EQ(contents("a.out"), kAbc);
  EXPECT_EQ(files(), (std::set<std::string>{"a.lzss", "a.out"}));
}

TEST_F(CrushletCli, FailuresExitWithOneAndOneMessageAndLeaveNothing) {
  Bytes truncated = kAbcPacked;
  truncated.resize(10);
  const struct {
    std::string what;
    std::vector<std::string> arguments;
    std::string message_start;
    bool prints_report;
  } cases[] = {
      {"missing input", {"missing.txt"}, "crushlet: cannot open 'missing.txt': ", false},
      {"missing packed file",
       {"-u", "missing.lzss"},
       "crushlet: cannot open 'missing.lzss': ",
       false},
      {"truncated stream",
       {"-u", "short.lzss"},
       "crushlet: 'short.lzss' is damaged or truncated",
       false},
      {"shorter than a header",
       {"-u", "tiny.lzss"},
       "crushlet: 'tiny.lzss' is damaged or truncated",
       false},
      {"folder as input", {"folder"}, "crushlet: cannot read 'folder': ", false},
      {"input of 4 GiB", {"huge.bin"}, "crushlet: cannot pack 'huge.bin': ", false},
      {"packed file of 5 GiB", {"-u", "huge.lzss"}, "crushlet: cannot unpack 'huge.lzss': ", false},
      {"output folder missing",
       {"a.txt", "nowhere/a.lzss"},
       "crushlet: cannot create 'nowhere/a.lzss': ",
       true},
      {"unpack into a missing folder",
       {"-u", "good.lzss", "nowhere/x"},
       "crushlet: cannot create 'nowhere/x.out': ",
       false},
  };
  for (const auto& c : cases) {
    clear();
    fs::create_directories(folder_ / "folder");
    write("a.txt", kAbc);
    write("short.lzss", truncated);
    write("tiny.lzss", Bytes{0x4C, 0x5A, 0x53});
    write("good.lzss", kAbcPacked);
    write("huge.bin", {});
    fs::resize_file(folder_ / "huge.bin", std::uintmax_t{1} << 32);  // sparse: takes no space
    write("huge.lzss", kAbcPacked);
    fs::resize_file(folder_ / "huge.lzss", std::uintmax_t{5} << 30);
    const std::set<std::string> before = files();
    const RunResult r = run(c.arguments);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what;
    EXPECT_EQ(r.out, c.prints_report ? report_for(3, 4, 133, 3, 3, 0) : "") << c.what;
    EXPECT_EQ(files(), before) << c.what;
  }
}

// Input from a pipe has no size to ask for beforehand: what it delivers is packed, to the same
// file as the same bytes from a file, header included.
TEST_F(CrushletCli, InputFromAPipePacksWhatItDelivers) {
  if (under_runner()) GTEST_SKIP() << "the pipe is set up by a POSIX shell";
  const Bytes input = testing::random_bytes(300000, 17, 30);
  write("a.bin", input);
  ASSERT_EQ(run({"a.bin", "from-file.lzss"}).exit_code, 0);
  testing::RunOptions options;
  options.wrapper = "sh -c 'cat a.bin | exec \"$0\" \"$@\"'";
  const RunResult piped = program_.run(folder_, {"/dev/stdin", "from-pipe.lzss"}, options);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_NE(piped.out.find("unpacked file size: 300000 bytes\r\n"), std::string::npos);
  EXPECT_EQ(contents("from-pipe.lzss"), contents("from-file.lzss"));
}

TEST_F(CrushletCli, FailedUnpackLeavesAnExistingOutputAlone) {
  write("short.lzss", Bytes(kAbcPacked.begin(), kAbcPacked.begin() + 9));
  write("short.out", bytes_of("precious"));
  EXPECT_EQ(run({"-u", "short.lzss"}).exit_code, 1);
  EXPECT_EQ(contents("short.out"), bytes_of("precious"));
}

TEST_F(CrushletCli, LongNamesAndManyOptions) {
  std::string folder;
  for (int i = 0; i < 6; ++i) folder += std::string(60, 'd' + i) + ".dir/";
  const std::string name = folder + std::string(120, 'f') + ".txt";
  write(name, kAbc);
  std::vector<std::string> arguments;
  for (int i = 0; i < 30; ++i) arguments.push_back("-option" + std::to_string(i));
  arguments.push_back(name);
  EXPECT_EQ(run(arguments).exit_code, 0);
  EXPECT_EQ(contents(folder + std::string(120, 'f') + ".lzss"), kAbcPacked);
}

TEST_F(CrushletCli, OutputKeepsTheInputsPermissions) {
  if (under_runner()) GTEST_SKIP() << "permission bits are a POSIX matter";
  write("private.txt", kAbc);
  fs::permissions(folder_ / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run({"private.txt"}).exit_code, 0);
  EXPECT_EQ(fs::status(folder_ / "private.lzss").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run({"-u", "private.lzss"}).exit_code, 0);
  EXPECT_EQ(fs::status(folder_ / "private.out").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace crushlet
