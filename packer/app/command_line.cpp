/*
 * Cuts a raw command line into tokens, then sorts them into options, an input name and an output
 * name. classify_arguments skips index 0, where split_command_line leaves the program name, and
 * calls replace_extension when it has to derive the output name.
 */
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

CommandLineState classify_arguments(const std::vector<std::string>& tokens,
                                    std::string_view default_extension) {
  CommandLineState state;
  std::size_t name_count = 0;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    // An empty token, as from a bare pair of quotes, counts as a name; a lone "-" is an option.
    if (!token.empty() && token[0] == '-') {
      state.options.push_back(token);
    } else if (name_count++ == 0) {
      state.input_name = token;
    } else {
      state.output_name = token;
    }
  }
  if (name_count == 1) {
    state.output_name = *state.input_name;
    replace_extension(*state.output_name, default_extension);
    state.output_name_derived = true;
  }
  return state;
}

bool has_option(const CommandLineState& state, char first, char second) {
  for (const std::string& option : state.options) {
    if (option.size() >= 2 && option[0] == first && option[1] == second) return true;
  }
  return false;
}

void replace_extension(std::string& name, std::optional<std::string_view> extension) {
  // Whichever of these characters comes last decides: "a.tar.gz" is cut to "a.tar", while in
  // "old.d\readme" the backslash is found and nothing is cut.
  const std::size_t stop = name.find_last_of(".\\/:");
  if (stop != std::string::npos && name[stop] == '.') name.resize(stop);
  if (extension) name.append(".").append(*extension);
}

}  // namespace crushlet
