// The packer's command line: tokens, options, the input name and the output name.
//
// Tokens are separated by spaces only (a tab is an ordinary character). A token that begins
// with a quote runs to the next quote, which is dropped, and the character right after the
// closing quote starts the next token at once. Tokens after the program name that begin with
// "-" are options; the first other token is the input name and the last of the others the
// output name. With only an input name the output name is derived from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crushlet {

struct CommandLineState {
  std::vector<std::string> options;        // tokens after the program name that begin with "-"
  std::optional<std::string> input_name;   // the first name
  std::optional<std::string> output_name;  // the last name of two or more, or the derived one
  bool output_name_derived = false;        // output_name came from the input name
};

inline constexpr std::string_view PACKED_EXTENSION = "lzss";
inline constexpr std::string_view UNPACKED_EXTENSION = "out";
inline constexpr std::string_view USAGE_TEXT =
    "usage:\r\n"
    "  to compress: crushlet input [output]\r\n"
    "  to decompress: crushlet -u input output\r\n";

// Cuts a raw command line into tokens; token 0 is the program name. A NUL ends the line.
std::vector<std::string> split_command_line(std::string_view line);

// Sorts tokens (token 0, the program name, is skipped) into options and names, deriving the
// output name with `default_extension` when exactly one name is given.
CommandLineState classify_arguments(const std::vector<std::string>& tokens,
                                    std::string_view default_extension);

// True when an option begins with exactly these two characters (so "-unpack" matches "-u").
bool has_option(const CommandLineState& state, char first, char second);

// Replaces, appends or (with no extension) removes the extension of the last path component;
// a dot in a folder name ("old.d\readme") is not an extension.
void replace_extension(std::string& name, std::optional<std::string_view> extension);

}  // namespace crushlet
