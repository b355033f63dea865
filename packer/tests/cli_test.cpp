// The crushlet program as a user meets it: names derived and chosen, exact output files and
// status report, exit codes, one-line messages on failure, and no file lost or left behind.
//
// The program runs in a fresh folder with relative names. CRUSHLET_PROGRAM names the program
// and CRUSHLET_RUNNER, when set, a command to run it through (such as "wine"), so the same
// table checks every build of the program.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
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

// The packed file of `input`: its header and the one stream the encoder makes.
Bytes packed_file_of(const Bytes& input) {
  Bytes file = {0x4C, 0x5A, 0x53, 0x53};
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(input.size() >> (8 * i)));
  const Bytes stream = testing::reference_compress(input);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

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
  } cases[] = {
      {"missing input", {"missing.txt"}, "crushlet: cannot open 'missing.txt': "},
      {"missing packed file", {"-u", "missing.lzss"}, "crushlet: cannot open 'missing.lzss': "},
      {"truncated stream", {"-u", "short.lzss"}, "crushlet: 'short.lzss' is damaged or truncated"},
      {"shorter than a header",
       {"-u", "tiny.lzss"},
       "crushlet: 'tiny.lzss' is damaged or truncated"},
      {"folder as input", {"folder"}, "crushlet: cannot read 'folder': "},
      {"input of 4 GiB", {"huge.bin"}, "crushlet: cannot pack 'huge.bin': "},
      {"packed file of 5 GiB", {"-u", "huge.lzss"}, "crushlet: cannot unpack 'huge.lzss': "},
      {"output folder missing",
       {"a.txt", "nowhere/a.lzss"},
       "crushlet: cannot create 'nowhere/a.lzss': "},
      {"unpack into a missing folder",
       {"-u", "good.lzss", "nowhere/x"},
       "crushlet: cannot create 'nowhere/x.out': "},
      // Refused before the input is read: no work is done for an output that cannot be.
      {"output name ends in a separator",
       {"a.txt", "folder/"},
       "crushlet: cannot create 'folder/': "},
      {"output name of a missing folder ends in a separator",
       {"a.txt", "nowhere/"},
       "crushlet: cannot create 'nowhere/': "},
      {"output is a folder",
       {"a.txt", "folder"},
       "crushlet: cannot create 'folder': it is a folder"},
      {"unpacked output is a folder",
       {"-u", "good.lzss", "folder.d/x"},
       "crushlet: cannot create 'folder.d/x.out': it is a folder"},
  };
  for (const auto& c : cases) {
    clear();
    fs::create_directories(folder_ / "folder");
    fs::create_directories(folder_ / "folder.d/x.out");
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
    // A failed run prints no status report: its figures would describe no file.
    EXPECT_EQ(r.out, "") << c.what;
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
  // A pipe's own mode (0600) says nothing about the data: the new file gets what any new file
  // gets, 0666 within the umask.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(
      static_cast<mode_t>(fs::status(folder_ / "from-pipe.lzss").permissions() & fs::perms::all),
      0666 & ~umask_now);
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

// Names up to the system's limit (4,095 characters and the NUL), with a short last component,
// so that a temporary's name beside the target would be longer than the target's own. No
// absolute name of the scratch folder fits, so the folders are made and read relative to each
// other.
TEST_F(CrushletCli, OutputNamesUpToTheSystemsLimit) {
  if (under_runner()) GTEST_SKIP() << "the limit is that of a POSIX path";
  const std::string file_name = "f.lzs";
  write("a.txt", kAbc);
  for (const std::size_t length : {4085u, 4095u}) {
    // 16 folders of 250 characters, and one more that brings the name to its length.
    std::vector<std::string> folders(16, std::string(250, 'd'));
    folders.push_back(std::string(length - 16 * 251 - 1 - file_name.size(), 'e'));
    std::string name;
    for (const std::string& folder : folders) name += folder + "/";
    name += file_name;
    ASSERT_EQ(name.size(), length);

    int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& component : folders) {
      ::mkdirat(folder, component.c_str(), 0755);
      const int inner = ::openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      folder = inner;
    }
    ASSERT_GE(folder, 0) << std::strerror(errno);
    const RunResult r = run({"a.txt", name});
    EXPECT_EQ(r.exit_code, 0) << length << ": " << r.err;
    const int file = ::openat(folder, file_name.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t bytes[64];
    const ssize_t got = file >= 0 ? ::read(file, bytes, sizeof bytes) : -1;
    EXPECT_EQ(Bytes(bytes, bytes + std::max<ssize_t>(got, 0)), kAbcPacked) << length;
    if (file >= 0) ::close(file);
    ::close(folder);
    // Too deep for std::filesystem to remove by full names; rm goes down relative to each level.
    std::system(("rm -rf " + testing::shell_quote((folder_ / folders[0]).string())).c_str());
  }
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

// On Windows, NUL (like a console or a pipe) is a device: written into under its own name,
// never replaced by a file, when packing as when unpacking.
TEST_F(CrushletCli, WindowsDeviceNameAsOutput) {
  if (!under_runner()) GTEST_SKIP() << "device names are a Windows matter";
  write("a.txt", kAbc);
  write("a.lzss", kAbcPacked);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"a.txt", "NUL"}, {"-u", "a.lzss", "NUL"}}) {
    const RunResult r = run(arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"a.txt", "a.lzss"}));
  }
}

// The permission rules: a new file gets the input's permission bits, without set-id bits and
// within the umask; a replaced file keeps its own mode, and (as root) its owner and group.
TEST_F(CrushletCli, PermissionsOfNewAndReplacedFiles) {
  if (under_runner()) GTEST_SKIP() << "permission bits are a POSIX matter";
  constexpr uid_t kSomeoneElse = 54321;
  const struct {
    std::string what;
    fs::perms input;
    std::optional<fs::perms> old_target;
    std::string umask;
    fs::perms expected;
    bool as_someone_elses = false;  // the old target belongs to another user (needs root)
  } cases[] = {
      {"new file: the input's bits", fs::perms(0640), {}, "022", fs::perms(0640)},
      {"new file: within the umask", fs::perms(0666), {}, "077", fs::perms(0600)},
      {"new file: no set-id bits", fs::perms(06755), {}, "022", fs::perms(0755)},
      {"replaced file keeps a narrower mode", fs::perms(0644), fs::perms(0600), "022",
       fs::perms(0600)},
      {"replaced file keeps a wider mode", fs::perms(0600), fs::perms(0664), "077",
       fs::perms(0664)},
      {"another user's private file stays theirs", fs::perms(0644), fs::perms(0600), "022",
       fs::perms(0600), true},
  };
  for (const auto& c : cases) {
    if (c.as_someone_elses && ::geteuid() != 0) continue;  // only root may give a file away
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"in.txt", "out.lzss"}, {"-u", "in.lzss", "out.lzss"}}) {
      clear();
      write("in.txt", kAbc);
      write("in.lzss", kAbcPacked);
      fs::permissions(folder_ / arguments[arguments.size() - 2], c.input);
      const std::string target = arguments[0] == "-u" ? "out.out" : "out.lzss";
      if (c.old_target) {
        write(target, bytes_of("old"));
        fs::permissions(folder_ / target, *c.old_target);
        if (c.as_someone_elses) {
          ASSERT_EQ(::chown((folder_ / target).c_str(), kSomeoneElse, kSomeoneElse), 0);
        }
      }
      testing::RunOptions options;
      options.shell_setup = "umask " + c.umask + ";";
      const RunResult r = program_.run(folder_, arguments, options);
      ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
      EXPECT_EQ(fs::status(folder_ / target).permissions(), c.expected) << c.what << ", " << target;
      if (c.as_someone_elses) {
        struct stat status {};
        ASSERT_EQ(::stat((folder_ / target).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kSomeoneElse) << c.what;
        EXPECT_EQ(status.st_gid, kSomeoneElse) << c.what;
      }
    }
  }
}

// Names that contain ".crushlet-" anywhere below the scratch folder: temporaries left behind.
std::vector<std::string> temporaries_below(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".crushlet-")) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A symbolic link as the output stays a link, and the file it leads to gets the output,
// through any number of links, relative or absolute, or is created where a link leads to
// nothing yet.
TEST_F(CrushletCli, OutputThroughSymbolicLinks) {
  if (under_runner()) GTEST_SKIP() << "symbolic links as POSIX has them";
  const struct {
    std::string what;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::vector<std::string> arguments;
    std::string file_behind;  // where the output must land
    Bytes expected;
  } cases[] = {
      {"relative link",
       {{"out.lzss", "real/t.lzss"}},
       {"a.txt", "out.lzss"},
       "real/t.lzss",
       kAbcPacked},
      {"chain of links",
       {{"out.lzss", "hop.lzss"}, {"hop.lzss", "real/t.lzss"}},
       {"a.txt", "out.lzss"},
       "real/t.lzss",
       kAbcPacked},
      {"link relative to its own folder",
       {{"real/link.lzss", "t.lzss"}},
       {"a.txt", "real/link.lzss"},
       "real/t.lzss",
       kAbcPacked},
      {"absolute link",
       {{"out.lzss", (folder_ / "real/t.lzss").string()}},
       {"a.txt", "out.lzss"},
       "real/t.lzss",
       kAbcPacked},
      {"link to nothing yet",
       {{"out.lzss", "real/new.lzss"}},
       {"a.txt", "out.lzss"},
       "real/new.lzss",
       kAbcPacked},
      {"unpacked output",
       {{"out.out", "real/t.out"}},
       {"-u", "good.lzss", "out"},
       "real/t.out",
       kAbc},
  };
  for (const auto& c : cases) {
    clear();
    write("a.txt", kAbc);
    write("good.lzss", kAbcPacked);
    write("real/t.lzss", bytes_of("old"));
    write("real/t.out", bytes_of("old"));
    for (const auto& [name, destination] : c.links) {
      fs::create_symlink(destination, folder_ / name);
    }
    const RunResult r = run(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    for (const auto& [name, destination] : c.links) {
      EXPECT_TRUE(fs::is_symlink(folder_ / name)) << c.what << ": " << name;
      if (fs::is_symlink(folder_ / name)) {
        EXPECT_EQ(fs::read_symlink(folder_ / name), destination) << c.what;
      }
    }
    EXPECT_EQ(contents(c.file_behind), c.expected) << c.what;
    EXPECT_EQ(temporaries_below(folder_), std::vector<std::string>{}) << c.what;
  }
}

// An output that is not a file: a FIFO (or a character device) is written into, since
// replacing it by a file would destroy what was named; anything else is refused before the
// input is read, and left as it was.
TEST_F(CrushletCli, OutputsThatAreNotFiles) {
  if (under_runner()) GTEST_SKIP() << "FIFOs, sockets and links as POSIX has them";
  write("a.txt", kAbc);
  fs::create_directories(folder_ / "real");
  fs::create_symlink("real", folder_ / "to-folder.lzss");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.lzss").c_str(), 0600), 0);
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = (folder_ / "socket.lzss").string();
  ASSERT_LT(socket_name.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_name.c_str());
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Reads what is in the FIFO without waiting; opened before the run, so that the program
  // finds a reader and its write goes into the pipe's buffer.
  const int reader = ::open((folder_ / "pipe.lzss").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const RunResult into_pipe = run({"a.txt", "pipe.lzss"});
  std::uint8_t bytes[64];
  const ssize_t got = ::read(reader, bytes, sizeof bytes);
  ::close(reader);
  EXPECT_EQ(into_pipe.exit_code, 0) << into_pipe.err;
  EXPECT_EQ(Bytes(bytes, bytes + std::max<ssize_t>(got, 0)), kAbcPacked);
  EXPECT_TRUE(fs::is_fifo(folder_ / "pipe.lzss"));

  const struct {
    std::string name;
    std::string message;
    fs::file_type type_after;
  } refused[] = {
      {"to-folder.lzss", "crushlet: cannot create 'to-folder.lzss': it is a folder\n",
       fs::file_type::symlink},
      {"socket.lzss",
       "crushlet: cannot create 'socket.lzss': it is neither a file, a character device nor a "
       "FIFO\n",
       fs::file_type::socket},
  };
  for (const auto& c : refused) {
    const RunResult r = run({"a.txt", c.name});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "") << c.name << ": refused before packing";
    EXPECT_EQ(fs::symlink_status(folder_ / c.name).type(), c.type_after) << c.name;
  }
  ::close(socket);
  EXPECT_EQ(temporaries_below(folder_), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(folder_ / "real"));
}

// Pipes, FIFOs, process substitution and devices on either side, both directions: what goes
// through a stream is the same as through files. A given output that is a device or a FIFO
// is written into under its own name. A packing into a stream that cannot go back to its start
// waits in a nameless temporary file in TMPDIR until the size is known; where none can be
// made, the run is refused before the input is read. Damage that shows only at a pipe's end
// fails the run and leaves an old output as it was.
TEST_F(CrushletCli, PipesFifosAndDevicesBothWays) {
  if (under_runner()) GTEST_SKIP() << "pipes and devices set up by a POSIX shell";
  const Bytes input = testing::random_bytes(300000, 17, 30);
  write("a.bin", input);
  ASSERT_EQ(run({"a.bin", "packed.lzss"}).exit_code, 0);
  const Bytes packed = contents("packed.lzss");
  const std::string report = run({"a.bin", "again.lzss"}).out;
  Bytes truncated = packed;
  truncated.resize(packed.size() / 2);
  // What a shell's `>>` or a group's earlier command put in a file before the program wrote.
  const auto after_start = [](const Bytes& bytes) {
    Bytes joined = bytes_of("start");
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    return joined;
  };
  const std::string cannot_spool =
      "crushlet: cannot create '/dev/stdout': the input's size is not known, so the packed "
      "stream must wait in a temporary file, and no temporary file can be made in "
      "'/nonexistent': No such file or directory\n";
  const struct {
    std::string what;
    std::string wrapper;  // a shell command that runs "$0" "$@" (the program and arguments)
    std::vector<std::string> arguments;
    std::string result;  // the file that ends up with the output
    Bytes expected;
    int exit_code;
    std::string err;
    std::string tmpdir;
  } cases[] = {
      {"pack a pipe into a pipe",
       "bash -o pipefail -c 'cat a.bin | \"$0\" \"$@\" | cat > result'",
       {"/dev/stdin", "/dev/stdout"},
       "result",
       packed,
       0,
       report,
       "tmp"},
      {"unpack a pipe into a pipe",
       "bash -o pipefail -c 'cat a.lzss | \"$0\" \"$@\" | cat > result'",
       {"-u", "/dev/stdin", "/dev/stdout"},
       "result",
       input,
       0,
       "",
       "tmp"},
      {"unpack a pipe into a file",
       "sh -c 'cat a.lzss | exec \"$0\" \"$@\"'",
       {"-u", "/dev/stdin", "result"},
       "result.out",
       input,
       0,
       "",
       "tmp"},
      {"unpack a FIFO",
       "sh -c 'cat a.lzss > fifo & \"$0\" \"$@\"; s=$?; wait; exit $s'",
       {"-u", "fifo", "result"},
       "result.out",
       input,
       0,
       "",
       "tmp"},
      {"unpack a process substitution",
       "bash -c 'exec \"$0\" -u <(cat a.lzss) \"$@\"'",
       {"result"},
       "result.out",
       input,
       0,
       "",
       "tmp"},
      {"unpack a file into standard output",
       "bash -o pipefail -c '\"$0\" \"$@\" | cat > result'",
       {"-u", "a.lzss", "/dev/stdout"},
       "result",
       input,
       0,
       "",
       "tmp"},
      {"unpack into standard output on a file",
       "sh -c 'exec \"$0\" \"$@\" > result'",
       {"-u", "a.lzss", "/dev/stdout"},
       "result",
       input,
       0,
       "",
       "tmp"},
      {"pack into standard output appending to a file",
       "sh -c 'printf start > result; exec \"$0\" \"$@\" >> result'",
       {"a.bin", "/dev/stdout"},
       "result",
       after_start(packed),
       0,
       report,
       "tmp"},
      {"pack a pipe into standard output on a file, after another command's output",
       "sh -c '{ printf start; cat a.bin | \"$0\" \"$@\"; } > result'",
       {"/dev/stdin", "/dev/fd/1"},
       "result",
       after_start(packed),
       0,
       report,
       "tmp"},
      {"unpack into a descriptor open for reading only",
       "sh -c 'exec \"$0\" \"$@\" 3< a.lzss'",
       {"-u", "a.lzss", "/dev/fd/3"},
       "a.lzss",
       packed,
       1,
       "crushlet: cannot create '/dev/fd/3': Bad file descriptor\n",
       "tmp"},
      {"pack a pipe into a FIFO",
       "sh -c 'timeout 10 cat fifo > result & cat a.bin | \"$0\" \"$@\"; s=$?; wait; exit $s'",
       {"/dev/stdin", "fifo"},
       "result",
       packed,
       0,
       "",
       "tmp"},
      {"unpack a file into a FIFO",
       "sh -c 'timeout 10 cat fifo > result & \"$0\" \"$@\"; s=$?; wait; exit $s'",
       {"-u", "a.lzss", "fifo"},
       "result",
       input,
       0,
       "",
       "tmp"},
      {"pack a pipe into the null device",
       "sh -c 'cat a.bin | exec \"$0\" \"$@\"'",
       {"/dev/stdin", "/dev/null"},
       "",
       {},
       0,
       "",
       "tmp"},
      {"unpack into the null device, as a check",
       "",
       {"-u", "a.lzss", "/dev/null"},
       "",
       {},
       0,
       "",
       "tmp"},
      {"damage at a pipe's end",
       "sh -c 'cat short.lzss | exec \"$0\" \"$@\"'",
       {"-u", "/dev/stdin", "result"},
       "result.out",
       bytes_of("precious"),
       1,
       "crushlet: '/dev/stdin' is damaged or truncated (the stream ends early)\n",
       "tmp"},
      {"no temporary for a stream that must wait",
       "bash -o pipefail -c 'cat a.bin | \"$0\" \"$@\" | cat > result'",
       {"/dev/stdin", "/dev/stdout"},
       "result",
       {},
       1,
       cannot_spool,
       "/nonexistent"},
      {"a full device",
       "",
       {"a.bin", "/dev/full"},
       "",
       {},
       1,
       "crushlet: cannot write '/dev/full': No space left on device\n",
       "tmp"},
  };
  for (const auto& c : cases) {
    clear();
    write("a.bin", input);
    write("a.lzss", packed);
    write("short.lzss", truncated);
    write("result.out", bytes_of("precious"));
    fs::create_directories(folder_ / "tmp");
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    testing::RunOptions options;
    options.shell_setup = "export TMPDIR=" + testing::shell_quote(c.tmpdir) + ";";
    options.wrapper = c.wrapper;
    const RunResult r = program_.run(folder_, c.arguments, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (!c.result.empty()) {
      EXPECT_EQ(contents(c.result), c.expected) << c.what;
    }
    if (c.arguments.front() == "-u" || c.exit_code != 0) {
      EXPECT_EQ(r.out, "") << c.what;
    }
    EXPECT_FALSE(exists("fifo.out")) << c.what << ": a FIFO keeps its name";
    EXPECT_EQ(temporaries_below(folder_), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(fs::is_empty(folder_ / "tmp")) << c.what << ": the temporary has no name";
  }
  // A device is never given a file's extension.
  for (const char* device : {"/dev/null.out", "/dev/stdout.out"}) {
    EXPECT_FALSE(fs::is_regular_file(device)) << device;
    if (fs::is_regular_file(device)) fs::remove(device);
  }
}

// Pipes made by another user, as `cat a | sudo -u someone crushlet /dev/stdin /dev/stdout |
// ...` hands them over: /dev/stdin and /dev/stdout are read and written through the descriptors
// the program was given, which opening them again by name would refuse (pipes are private to
// their maker). Needs root, to run the program as nobody.
TEST_F(CrushletCli, PipesOfAnotherUser) {
  if (under_runner()) GTEST_SKIP() << "pipes set up by a POSIX shell";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as another user";
  const Bytes input = testing::random_bytes(50000, 23, 30);
  write("a.bin", input);
  ASSERT_EQ(run({"a.bin", "a.lzss"}).exit_code, 0);
  const Bytes packed = contents("a.lzss");
  const struct {
    std::string from;
    std::vector<std::string> arguments;
    const Bytes& expected;
  } cases[] = {
      {"a.bin", {"/dev/stdin", "/dev/stdout"}, packed},
      {"a.lzss", {"-u", "/dev/stdin", "/dev/stdout"}, input},
  };
  for (const auto& c : cases) {
    fs::remove(folder_ / "result");
    testing::RunOptions options;
    options.wrapper = "bash -o pipefail -c 'cat " + c.from +
                      " | setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\" | "
                      "cat > result'";
    const RunResult r = program_.run(folder_, c.arguments, options);
    EXPECT_EQ(r.exit_code, 0) << c.from << ": " << r.err;
    EXPECT_EQ(contents("result"), c.expected) << c.from;
  }
}

// Options that select nothing and names between the first and the last are left aside as
// the command line has them, each with a line on standard error; standard output and the exit
// code are those of the run without them.
TEST_F(CrushletCli, SaysWhatIsIgnored) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
    std::string output;
    Bytes expected;
  } cases[] = {
      // The packed file is packed over itself, as the command line says.
      {{"-d", "a.lzss"},
       "crushlet: option '-d' is ignored; -u unpacks\n",
       "a.lzss",
       packed_file_of(kAbcPacked)},
      {{"a.txt", "b.txt", "c.txt"},
       "crushlet: 'b.txt' is ignored: the last name is the output\n",
       "c.txt",
       kAbcPacked},
      {{"-t", "--help", "--version", "a.txt"},
       "crushlet: option '-t' is ignored; -u unpacks\n"
       "crushlet: option '--help' is ignored; -u unpacks\n"
       "crushlet: option '--version' is ignored; -u unpacks\n",
       "a.lzss",
       kAbcPacked},
      {{"-u", "good.lzss", "x.txt", "-k", "y"},
       "crushlet: option '-k' is ignored; -u unpacks\n"
       "crushlet: 'x.txt' is ignored: the last name is the output\n",
       "y.out",
       kAbc},
  };
  for (const auto& c : cases) {
    clear();
    write("a.txt", kAbc);
    write("a.lzss", kAbcPacked);
    write("good.lzss", kAbcPacked);
    const RunResult r = run(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(r.exit_code, 0) << label;
    // The Windows build's standard error is in text mode: its lines end in CR LF.
    std::string err = r.err;
    std::erase(err, '\r');
    EXPECT_EQ(err, c.err) << label;
    EXPECT_EQ(r.out.empty(), c.arguments.front() == "-u") << label;
    EXPECT_EQ(contents(c.output), c.expected) << label;
  }
}

// A pseudo-terminal for a child's standard error: what the child wrote to it is read back
// afterwards. The test holds the far end open too, so that nothing is lost when the child's
// copy closes.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    near_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (near_ < 0 || ::grantpt(near_) != 0 || ::unlockpt(near_) != 0) return;
    name_ = ::ptsname(near_);
    far_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (far_ >= 0) ::close(far_);
    if (near_ >= 0) ::close(near_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ready() const { return far_ >= 0; }
  const std::string& name() const { return name_; }
  // All that has arrived so far.
  std::string received() const {
    ::fcntl(near_, F_SETFL, ::fcntl(near_, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(near_, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
  }

 private:
  int near_ = -1;
  int far_ = -1;
  std::string name_;
};

// A run of more than a second with standard error on a terminal shows its progress there on
// one line (bytes done, and the total and the share of it when known), rewritten in place and
// erased at the end; with standard error elsewhere it shows nothing. Each run is held up for
// 1.5 s, by an input that pauses or a reader that waits.
TEST_F(CrushletCli, ProgressOnATerminalOnly) {
  if (under_runner()) GTEST_SKIP() << "a pseudo-terminal as POSIX has it";
  const PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ready()) << std::strerror(errno);
  const Bytes input = testing::random_bytes(300000, 17, 30);
  const Bytes large = testing::random_bytes(4u << 20, 5, 20);
  write("a.bin", input);
  write("large.bin", large);
  ASSERT_EQ(run({"large.bin", "large.lzss"}).exit_code, 0);
  const std::string to_terminal = " 2>" + terminal.name();
  const struct {
    std::string what;
    std::string wrapper;
    std::vector<std::string> arguments;
    bool on_terminal;
    std::string total;  // in the line, when the total is known
  } cases[] = {
      {"packing a pipe that pauses",
       "sh -c '(head -c 100000 a.bin; sleep 1.5; tail -c +100001 a.bin) | exec \"$0\" \"$@\"" +
           to_terminal + "'",
       {"/dev/stdin", "a.lzss"},
       true,
       ""},
      {"unpacking for a reader that waits",
       "bash -o pipefail -c '\"$0\" \"$@\"" + to_terminal + " | (sleep 1.5; cat > result)'",
       {"-u", "large.lzss", "/dev/stdout"},
       true,
       " of 4.0 MiB ("},
      {"standard error not a terminal",
       "bash -o pipefail -c '\"$0\" \"$@\" | (sleep 1.5; cat > result)'",
       {"-u", "large.lzss", "/dev/stdout"},
       false,
       ""},
  };
  for (const auto& c : cases) {
    testing::RunOptions options;
    options.wrapper = c.wrapper;
    const RunResult r = program_.run(folder_, c.arguments, options);
    const std::string shown = terminal.received();
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    if (!c.on_terminal) {
      EXPECT_EQ(shown, "") << c.what;
      continue;
    }
    EXPECT_TRUE(shown.starts_with("\rcrushlet: ")) << c.what << ": " << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << c.what << ": one line";
    if (c.total.empty()) {
      EXPECT_EQ(shown.find(" of "), std::string::npos) << c.what << ": " << shown;
    } else {
      EXPECT_NE(shown.find(c.total), std::string::npos) << c.what << ": " << shown;
      EXPECT_NE(shown.find("%)"), std::string::npos) << c.what << ": " << shown;
    }
    // Erased at the end: spaces over the last line, and the cursor back at its start.
    const std::size_t last = shown.find_last_of('\r', shown.size() - 2);
    ASSERT_TRUE(shown.ends_with("\r") && last != std::string::npos) << c.what << ": " << shown;
    const std::string cover = shown.substr(last + 1, shown.size() - last - 2);
    EXPECT_FALSE(cover.empty()) << c.what;
    EXPECT_EQ(cover.find_first_not_of(' '), std::string::npos) << c.what << ": " << shown;
  }
  EXPECT_EQ(contents("result"), large);
}

}  // namespace
}  // namespace crushlet
