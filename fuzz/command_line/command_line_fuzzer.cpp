// Arbitrary text as a command line: split, classified, and its names given new extensions.
//
// Besides never crashing or overflowing, the results must keep the rules that hold for any
// line: tokens never hold a NUL or more characters than the line, a line without quotes splits
// exactly at its spaces, options begin with "-", the first name is the input and the last the
// output, and a new extension only ever replaces what follows the last component's dot.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "fuzz_check.h"

namespace {

using crushlet::Mode;
using crushlet::RunRequest;

std::vector<std::string> split_at_spaces(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : line) {
    if (c != ' ') {
      current += c;
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// `changed` is `name` with what follows its extension dot (if any) replaced by `suffix`.
void check_extension_change(const std::string& name, const std::string& changed,
                            std::string_view suffix) {
  FUZZ_CHECK(changed.size() >= suffix.size());
  FUZZ_CHECK(changed.compare(changed.size() - suffix.size(), suffix.size(), suffix) == 0);
  const std::string stem = changed.substr(0, changed.size() - suffix.size());
  FUZZ_CHECK(name.compare(0, stem.size(), stem) == 0);
  const std::string_view removed = std::string_view(name).substr(stem.size());
  if (!removed.empty()) {
    FUZZ_CHECK(removed[0] == '.');
    FUZZ_CHECK(removed.find_first_of(".\\/:", 1) == std::string_view::npos);
  }
}

void check_extensions(const std::string& name) {
  std::string with_out = name;
  crushlet::replace_extension(with_out, crushlet::UNPACKED_EXTENSION);
  check_extension_change(name, with_out, ".out");
  std::string without = name;
  crushlet::replace_extension(without, std::nullopt);
  check_extension_change(name, without, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string_view line = raw.substr(0, raw.find('\0'));
  const std::vector<std::string> tokens = crushlet::split_command_line(raw);

  std::size_t characters = 0;
  for (const std::string& token : tokens) {
    FUZZ_CHECK(token.find('\0') == std::string::npos);
    characters += token.size();
  }
  FUZZ_CHECK(characters <= line.size());
  if (line.find('"') == std::string_view::npos) FUZZ_CHECK(tokens == split_at_spaces(line));

  const crushlet::SortedArguments sorted = crushlet::sort_arguments(tokens);
  const RunRequest run = crushlet::decide_run(tokens, [](const std::string&) { return false; });
  std::vector<std::string> names;
  bool unpack_option = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (!tokens[i].empty() && tokens[i][0] == '-') {
      unpack_option = unpack_option || tokens[i].compare(0, 2, "-u") == 0;
    } else {
      names.push_back(tokens[i]);
    }
  }
  FUZZ_CHECK(sorted.options.size() + sorted.names.size() + (tokens.empty() ? 0 : 1) ==
             tokens.size());
  FUZZ_CHECK(sorted.names == names);
  FUZZ_CHECK(crushlet::has_option(sorted, '-', 'u') == unpack_option);
  if (names.empty()) {
    FUZZ_CHECK(run.mode == Mode::usage && run.input_name.empty() && run.output_name.empty());
  } else {
    FUZZ_CHECK(run.mode == (unpack_option ? Mode::unpack : Mode::pack));
    FUZZ_CHECK(run.input_name == names.front());
    if (run.mode == Mode::unpack) {
      check_extension_change(names.back(), run.output_name, ".out");
    } else if (names.size() == 1) {
      check_extension_change(names.front(), run.output_name, ".lzss");
    } else {
      FUZZ_CHECK(run.output_name == names.back());
    }
  }

  check_extensions(std::string(line));
  for (const std::string& token : tokens) check_extensions(token);
  return 0;
}
