// A line of progress on a terminal, for a run long enough for someone to wonder.
//
// Nothing shows during the first second, so that a short run prints nothing but its result;
// after it the line shows the bytes done, the total when it is known and the share of it, and
// is rewritten in place (a carriage return, no line feed) at most four times a second. It is
// erased before anything else is printed, so that the report and the messages stand alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace crushlet {

// The text of the line for `done` bytes out of `total`, e.g. "crushlet: 1.5 MiB of 3.0 MiB
// (50%)", or without a total "crushlet: 1.5 MiB".
std::string progress_text(std::uint64_t done, std::optional<std::uint64_t> total);

class ProgressLine {
 public:
  // Milliseconds since some fixed moment, wrapping at 2^32.
  using Clock = std::uint32_t (*)();

  // Shows the line on `terminal`, or nowhere when it is null (standard error is not a terminal).
  ProgressLine(std::FILE* terminal, Clock clock);
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The work has come to `done` bytes out of `total`; cheap enough to call for every piece.
  void update(std::uint64_t done, std::optional<std::uint64_t> total);
  // Removes the line, if one is shown.
  void erase();

  static constexpr std::uint32_t QUIET_MS = 1000;    // nothing is shown before this
  static constexpr std::uint32_t INTERVAL_MS = 250;  // between two showings, at least

 private:
  std::FILE* terminal_;
  Clock clock_;
  std::uint32_t start_;
  std::optional<std::uint32_t> last_shown_;
  std::size_t shown_length_ = 0;  // of the line on the terminal, 0 when none is
};

}  // namespace crushlet
