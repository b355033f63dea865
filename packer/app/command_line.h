// The packer's command line: tokens, options and names, and the run they ask for.
//
// Tokens are separated by spaces only (a tab is an ordinary character). A token that begins
// with a quote runs to the next quote, which is dropped, and the character right after the
// closing quote starts the next token at once. Tokens after the program name that begin with
// "-" are options; the others are names. The first name is the input and the last the output;
// with only an input name the output name is derived from it. The run is decided in one pass,
// mode and output name together, before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crushlet {

inline constexpr std::string_view PACKED_EXTENSION = "lzss";
inline constexpr std::string_view UNPACKED_EXTENSION = "out";
inline constexpr std::string_view USAGE_TEXT =
    "usage:\r\n"
    "  to compress: crushlet input [output]\r\n"
    "  to decompress: crushlet -u input output\r\n";

// The tokens after the program name, sorted and in command-line order.
struct SortedArguments {
  std::vector<std::string> options;  // tokens that begin with "-"
  std::vector<std::string> names;    // all other tokens
};

enum class Mode { usage, pack, unpack };

// What one run of the program does, decided from the whole command line.
struct RunRequest {
  Mode mode = Mode::usage;
  std::string input_name;   // empty for Mode::usage
  std::string output_name;  // with its extension rule applied
  // What the run leaves aside: options other than those that select unpacking, and the names
  // between the first and the last.
  std::vector<std::string> ignored_options;
  std::vector<std::string> ignored_names;
};

// Whether a name stands for an existing character device or FIFO.
using StreamNameTest = bool (*)(const std::string& name);

// Cuts a raw command line into tokens; token 0 is the program name. A NUL ends the line.
std::vector<std::string> split_command_line(std::string_view line);

// Sorts tokens (token 0, the program name, is skipped) into options and names.
SortedArguments sort_arguments(const std::vector<std::string>& tokens);

// True when an option begins with exactly these two characters (so "-unpack" matches "-u").
bool has_option(const SortedArguments& arguments, char first, char second);

// The run that `tokens` ask for: without a name the usage text; unpacking when an option
// begins with "-u", packing otherwise. A derived output name is the input name with the
// extension "lzss" (packing) or "out" (unpacking); a given output name is used as it is when
// packing, and gets the extension "out" when unpacking unless `names_a_stream` says that it
// is a device or a FIFO, which is written into under its own name.
RunRequest decide_run(const std::vector<std::string>& tokens, StreamNameTest names_a_stream);

// Replaces, appends or (with no extension) removes the extension of the last path component;
// a dot in a folder name ("old.d\readme") is not an extension.
void replace_extension(std::string& name, std::optional<std::string_view> extension);

}  // namespace crushlet
