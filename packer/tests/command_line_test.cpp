// The command line: raw lines split into tokens, tokens sorted into options and names, output
// names derived, and extensions replaced only in the last path component.
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace crushlet {
namespace {

using Tokens = std::vector<std::string>;

// Checks three pure steps of the command line through tables of cases: a raw line becomes tokens,
// tokens become options plus an input and an output name, and a name gets a new extension. Each
// table loop labels its failures with the case's input, and expectations do not stop the loop, so
// one run reports every broken row. In a raw line only a space separates tokens, and a quote opens
// a quoted token only where a token starts, so ab"cd keeps its quote.
TEST(SplitCommandLine, Table) {
  const struct {
    // A std::string rather than a C string, because the last case holds a NUL inside its 12
    // characters; splitting must stop there and drop the b after it.
    std::string line;
    Tokens tokens;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"crushlet", {"crushlet"}},
      {"  crushlet   a.txt  b.bin  ", {"crushlet", "a.txt", "b.bin"}},
      {"crushlet a.txt\tb.txt", {"crushlet", "a.txt\tb.txt"}},  // a tab is no separator
      {"crushlet \"my file.txt\"", {"crushlet", "my file.txt"}},
      {"crushlet \"\"", {"crushlet", ""}},
      {"crushlet \"a b\"c", {"crushlet", "a b", "c"}},
      {"crushlet \"a\"\"b\"", {"crushlet", "a", "b"}},
      {"crushlet ab\"cd", {"crushlet", "ab\"cd"}},
      {"crushlet \"open to the end", {"crushlet", "open to the end"}},
      {"\"C:\\Program Files\\crushlet.exe\" -u x", {"C:\\Program Files\\crushlet.exe", "-u", "x"}},
      {std::string("crushlet a\0b", 12), {"crushlet", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.tokens) << c.line;
}

TEST(SplitCommandLine, NoFixedCapacity) {
  // Builds 41 tokens in a line of over 12,000 characters, so a fixed limit on the token count,
  // token length or line length below these would show up here.
  std::string line = "crushlet";
  Tokens expected = {"crushlet"};
  for (int i = 0; i < 40; ++i) {
    const std::string token = "-option" + std::to_string(i) + std::string(300, 'x');
    line += " " + token;
    expected.push_back(token);
  }
  EXPECT_EQ(split_command_line(line), expected);
}

bool devices_and_fifo(const std::string& name) {
  return name == "/dev/null" || name == "fifo";
}

// The whole decision in one pass: the mode, the input name, and the output name with its
// extension rule applied.
TEST(DecideRun, Table) {
  const struct {
    Tokens arguments;  // after the program name
    Mode mode;
    std::string input;
    std::string output;
  } cases[] = {
      {{}, Mode::usage, "", ""},
      {{"a.txt"}, Mode::pack, "a.txt", "a.lzss"},
      {{"a.txt", "b.bin"}, Mode::pack, "a.txt", "b.bin"},
      {{"a.txt", "b.bin", "c.bin"}, Mode::pack, "a.txt", "c.bin"},
      {{"-u", "a.lzss"}, Mode::unpack, "a.lzss", "a.out"},
      {{"a.lzss", "-u"}, Mode::unpack, "a.lzss", "a.out"},
      {{"-u", "a.lzss", "b.txt"}, Mode::unpack, "a.lzss", "b.out"},
      {{"-u", "a.lzss", "b"}, Mode::unpack, "a.lzss", "b.out"},
      {{"-u", "a.lzss", "out.d\\b"}, Mode::unpack, "a.lzss", "out.d\\b.out"},
      {{"-u", "a.out"}, Mode::unpack, "a.out", "a.out"},
      // A device or a FIFO is written into under its own name; a derived name is a file's.
      {{"-u", "a.lzss", "/dev/null"}, Mode::unpack, "a.lzss", "/dev/null"},
      {{"-u", "a.lzss", "fifo"}, Mode::unpack, "a.lzss", "fifo"},
      {{"-u", "fifo"}, Mode::unpack, "fifo", "fifo.out"},
      {{"a.txt", "/dev/null"}, Mode::pack, "a.txt", "/dev/null"},
      {{"-x", "a.txt"}, Mode::pack, "a.txt", "a.lzss"},
      {{"-unpack", "a.lzss"}, Mode::unpack, "a.lzss", "a.out"},
      {{"-u2", "a.lzss"}, Mode::unpack, "a.lzss", "a.out"},
      {{"-U", "a.txt"}, Mode::pack, "a.txt", "a.lzss"},
      {{"-", "a.txt"}, Mode::pack, "a.txt", "a.lzss"},
      {{"my file.txt"}, Mode::pack, "my file.txt", "my file.lzss"},
      {{"a.txt\tb.txt"}, Mode::pack, "a.txt\tb.txt", "a.txt\tb.lzss"},
      {{"old.d\\readme"}, Mode::pack, "old.d\\readme", "old.d\\readme.lzss"},
      {{".profile"}, Mode::pack, ".profile", ".lzss"},
      {{"a.lzss"}, Mode::pack, "a.lzss", "a.lzss"},
      {{""}, Mode::pack, "", ".lzss"},
      {{"-u"}, Mode::usage, "", ""},
      {{"-x"}, Mode::usage, "", ""},
  };
  for (const auto& c : cases) {
    Tokens tokens = {"-crushlet"};  // the program name is never an option or a name
    tokens.insert(tokens.end(), c.arguments.begin(), c.arguments.end());
    const RunRequest run = decide_run(tokens, devices_and_fifo);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run.mode, c.mode) << label;
    EXPECT_EQ(run.input_name, c.input) << label;
    EXPECT_EQ(run.output_name, c.output) << label;
  }
}

// Every option that does not select unpacking, and every name between the first and the last,
// is left aside, and said to be.
TEST(DecideRun, WhatIsIgnored) {
  const struct {
    Tokens arguments;
    Tokens options;
    Tokens names;
  } cases[] = {
      {{"a.txt", "b.txt"}, {}, {}},
      {{"-u", "-unpack", "a.lzss"}, {}, {}},
      {{"-d", "a.lzss"}, {"-d"}, {}},
      {{"-t", "--help", "--version", "-U", "-", "a"}, {"-t", "--help", "--version", "-U", "-"}, {}},
      {{"a.txt", "b.txt", "c.txt", "-x", "d.txt"}, {"-x"}, {"b.txt", "c.txt"}},
  };
  for (const auto& c : cases) {
    Tokens tokens = {"crushlet"};
    tokens.insert(tokens.end(), c.arguments.begin(), c.arguments.end());
    const RunRequest run = decide_run(tokens, devices_and_fifo);
    EXPECT_EQ(run.ignored_options, c.options) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(run.ignored_names, c.names) << ::testing::PrintToString(c.arguments);
  }
}

TEST(ReplaceExtension, Table) {
  const struct {
    std::string name;
    // Given without its dot. With nullopt the last extension is removed along with its dot, so
    // a.tar.gz becomes a.tar.
    std::optional<std::string_view> extension;
    std::string result;
  } cases[] = {
      {"a.txt", "lzss", "a.lzss"},
      {"a.tar.gz", "lzss", "a.tar.lzss"},
      {"readme", "lzss", "readme.lzss"},
      {"old.d\\readme", "lzss", "old.d\\readme.lzss"},
      {"old.d/readme", "lzss", "old.d/readme.lzss"},
      {"c:readme", "lzss", "c:readme.lzss"},
      {"dir/", "lzss", "dir/.lzss"},
      {"a.", "lzss", "a.lzss"},
      {".profile", "lzss", ".lzss"},
      {"", "lzss", ".lzss"},
      {"a.lzss", "out", "a.out"},
      {"b", "out", "b.out"},
      {"a.tar.gz", std::nullopt, "a.tar"},
      {"readme", std::nullopt, "readme"},
      {std::string(500, 'n') + ".txt", "lzss", std::string(500, 'n') + ".lzss"},
  };
  for (const auto& c : cases) {
    // The replacement edits its argument in place, so it works on a copy of the constant case.
    std::string name = c.name;
    replace_extension(name, c.extension);
    EXPECT_EQ(name, c.result) << c.name;
  }
}

}  // namespace
}  // namespace crushlet
