#include "app/progress_line.h"

#include <algorithm>
#include <array>

namespace crushlet {
namespace {

// Bytes in the largest unit that keeps the number at 1 or more, with one decimal.
std::string amount(std::uint64_t bytes) {
  static constexpr std::array<const char*, 4> units = {"B", "KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  std::size_t unit = 0;
  std::uint64_t scale = 1;
  while (unit + 1 < units.size() && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  const std::uint64_t tenths = bytes * 10 / scale;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

}  // namespace

std::string progress_text(std::uint64_t done, std::optional<std::uint64_t> total) {
  std::string text = "crushlet: " + amount(done);
  if (total) {
    const std::uint64_t percent =
        *total == 0 ? 100 : std::min<std::uint64_t>(done, *total) * 100 / *total;
    text += " of " + amount(*total) + " (" + std::to_string(percent) + "%)";
  }
  return text;
}

ProgressLine::ProgressLine(std::FILE* terminal, Clock clock)
    : terminal_(terminal), clock_(clock), start_(clock ? clock() : 0) {}

void ProgressLine::update(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (terminal_ == nullptr) return;
  const std::uint32_t now = clock_();
  if (now - start_ < QUIET_MS) return;
  if (last_shown_ && now - *last_shown_ < INTERVAL_MS) return;
  last_shown_ = now;
  const std::string text = progress_text(done, total);
  // Spaces cover what is left of a longer line before.
  const std::size_t padding = shown_length_ > text.size() ? shown_length_ - text.size() : 0;
  std::fprintf(terminal_, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
  std::fflush(terminal_);
  shown_length_ = text.size() + padding;
}

void ProgressLine::erase() {
  if (terminal_ == nullptr || shown_length_ == 0) return;
  std::fprintf(terminal_, "\r%*s\r", static_cast<int>(shown_length_), "");
  std::fflush(terminal_);
  shown_length_ = 0;
}

}  // namespace crushlet
