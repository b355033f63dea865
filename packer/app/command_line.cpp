#include "command_line.h"

#include <algorithm>

namespace crushlet {

std::vector<std::string> split_command_line(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> tokens;
  std::size_t at = 0;
  auto ended = [&] { return at >= line.size(); };

  for (;;) {
    while (!ended() && line[at] == ' ') ++at;
    if (ended()) return tokens;
    // A closing quote followed directly by another character starts a new token there.
    for (;;) {
      // The line `"a b"c d` gives `a b`, `c` and `d`: after the closing quote `at` rests on c, not
      // on a space, so the inner loop starts another token.
      std::string& token = tokens.emplace_back();
      if (line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        const std::size_t stop = close == std::string_view::npos ? line.size() : close;
        token.assign(line.substr(at + 1, stop - at - 1));
        at = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        const std::size_t stop = std::min(line.find(' ', at), line.size());
        token.assign(line.substr(at, stop - at));
        at = stop;
      }
      if (ended()) return tokens;
      if (line[at] == ' ') break;
    }
  }
}

SortedArguments sort_arguments(const std::vector<std::string>& tokens) {
  SortedArguments sorted;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    (!token.empty() && token[0] == '-' ? sorted.options : sorted.names).push_back(token);
  }
  return sorted;
}

bool has_option(const SortedArguments& arguments, char first, char second) {
  for (const std::string& option : arguments.options) {
    if (option.size() >= 2 && option[0] == first && option[1] == second) return true;
  }
  return false;
}

RunRequest decide_run(const std::vector<std::string>& tokens, StreamNameTest names_a_stream) {
  const SortedArguments arguments = sort_arguments(tokens);
  RunRequest run;
  if (arguments.names.empty()) return run;
  run.mode = has_option(arguments, '-', 'u') ? Mode::unpack : Mode::pack;
  run.input_name = arguments.names.front();
  run.output_name = arguments.names.back();
  const bool derived = arguments.names.size() == 1;
  if (run.mode == Mode::unpack) {
    if (derived || !names_a_stream(run.output_name)) {
      replace_extension(run.output_name, UNPACKED_EXTENSION);
    }
  } else if (derived) {
    replace_extension(run.output_name, PACKED_EXTENSION);
  }
  for (const std::string& option : arguments.options) {
    if (option.size() < 2 || option[0] != '-' || option[1] != 'u') {
      run.ignored_options.push_back(option);
    }
  }
  if (arguments.names.size() > 2) {
    run.ignored_names.assign(arguments.names.begin() + 1, arguments.names.end() - 1);
  }
  return run;
}

void replace_extension(std::string& name, std::optional<std::string_view> extension) {
  // Whichever of these characters comes last decides: "a.tar.gz" is cut to "a.tar", while in
  // "old.d\readme" the backslash is found and nothing is cut.
  const std::size_t stop = name.find_last_of(".\\/:");
  if (stop != std::string::npos && name[stop] == '.') name.resize(stop);
  if (extension) name.append(".").append(*extension);
}

}  // namespace crushlet
