#include "degenerate_inputs.h"

#include <algorithm>
#include <string>

#include "seeded_random.h"

namespace crushlet::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class ByteOrder { little, big };

void append(Bytes& bytes, std::uint64_t value, unsigned width, ByteOrder order) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned shift = 8 * (order == ByteOrder::little ? i : width - 1 - i);
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The generators below build whole values and records and then cut the result to the size.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// value i is i * step modulo 2^(8 * width): a counter, or a sequence number stepping by more
// than one.
Bytes counters(std::size_t size, unsigned width, ByteOrder order, std::uint64_t step) {
  Bytes bytes;
  bytes.reserve(size + width);
  for (std::uint64_t value = 0; bytes.size() < size; value += step) {
    append(bytes, value, width, order);
  }
  return cut(std::move(bytes), size);
}

// Log records of 16 bytes: a 64-bit big-endian time in nanoseconds that grows by small random
// gaps, a 32-bit sequence number, a sensor number of four and a 16-bit reading.
Bytes timestamps(std::size_t size) {
  SeededRandom random(12);
  Bytes bytes;
  bytes.reserve(size + 16);
  std::uint64_t time = 1766275200000000000ull;
  for (std::uint32_t sequence = 0; bytes.size() < size; ++sequence) {
    time += 1 + random.below(1000);
    append(bytes, time, 8, ByteOrder::big);
    append(bytes, sequence, 4, ByteOrder::big);
    append(bytes, random.below(4), 2, ByteOrder::big);
    append(bytes, random.below(1024), 2, ByteOrder::big);
  }
  return cut(std::move(bytes), size);
}

// 16-bit little-endian samples that rise by one from 0 to 65535 and fall back to 0, again and
// again: strings in rising order, then in falling order.
Bytes triangle_ramp_16(std::size_t size) {
  Bytes bytes;
  bytes.reserve(size + 2);
  for (std::uint64_t i = 0; bytes.size() < size; ++i) {
    const std::uint64_t phase = i % 131070;
    append(bytes, phase < 65535 ? phase : 131070 - phase, 2, ByteOrder::little);
  }
  return cut(std::move(bytes), size);
}

// 8-bit samples that rise by one every 17 bytes and wrap: a period of 4352 bytes, just longer
// than the window, so no string finds an exact copy of itself to replace.
Bytes slow_ramp_8(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i / 17);
  return bytes;
}

Bytes sorted_words_32(std::size_t size) {
  SeededRandom random(32);
  std::vector<std::uint32_t> words(size / 4 + 1);
  for (auto& word : words) word = static_cast<std::uint32_t>(random.next());
  std::sort(words.begin(), words.end());
  Bytes bytes;
  bytes.reserve(4 * words.size());
  for (const std::uint32_t word : words) append(bytes, word, 4, ByteOrder::big);
  return cut(std::move(bytes), size);
}

// Lines of lower-case words, sorted: neighbouring lines share long prefixes, as in a sorted
// word list or index.
Bytes sorted_lines(std::size_t size) {
  SeededRandom random(7);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < size) {
    std::string line;
    const std::uint32_t words = 1 + random.below(5);
    for (std::uint32_t w = 0; w < words; ++w) {
      if (w > 0) line += ' ';
      const std::uint32_t letters = 2 + random.below(9);
      for (std::uint32_t l = 0; l < letters; ++l) line += static_cast<char>('a' + random.below(26));
    }
    line += '\n';
    total += line.size();
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  Bytes bytes;
  bytes.reserve(total);
  for (const auto& line : lines) bytes.insert(bytes.end(), line.begin(), line.end());
  return cut(std::move(bytes), size);
}

// Decimal numbers 1, 2, 3, ... one to a line, as `seq` prints them or a list of line numbers:
// each digit's tree takes strings from every place of the numbers, rising side by side.
Bytes numbered_lines(std::size_t size) {
  std::string text;
  text.reserve(size + 24);
  for (std::uint64_t number = 1; text.size() < size; ++number) {
    text += std::to_string(number);
    text += '\n';
  }
  return cut(Bytes(text.begin(), text.end()), size);
}

// An amount of cents as a decimal with two places: 12345 as "123.45".
std::string decimal_of_cents(std::uint32_t cents) {
  return std::to_string(cents / 100) + '.' + static_cast<char>('0' + cents / 10 % 10) +
         static_cast<char>('0' + cents % 10);
}

// A table as text: lines of a rising id, a rising Unix time, a user, an amount and a status,
// as a database export or a log in CSV writes them. The numbers rise inside text, so their
// strings come in order among many others in the digits' trees.
Bytes csv_rows(std::size_t size) {
  SeededRandom random(5);
  static constexpr const char* statuses[] = {"ok", "failed", "pending"};
  std::string text = "id,timestamp,user,amount,status\n";
  std::uint64_t time = 1700000000;
  for (std::uint64_t id = 0; text.size() < size; ++id) {
    time += random.below(6);
    const std::uint32_t cents = 1 + random.below(99999);
    text += std::to_string(id) + ',' + std::to_string(time) + ",user" +
            std::to_string(1 + random.below(5000)) + ',' + decimal_of_cents(cents) + ',' +
            statuses[random.below(3)] + '\n';
  }
  return cut(Bytes(text.begin(), text.end()), size);
}

// Records as indented JSON, with rising ids and names numbered after them: the same few keys
// again and again, and numbers that rise.
Bytes json_records(std::size_t size) {
  SeededRandom random(6);
  static constexpr char tags[] = "abcde";
  std::string text = "[\n";
  for (std::uint64_t id = 0; text.size() < size; ++id) {
    const std::uint32_t cents = random.below(10000);
    text += " {\n  \"id\": " + std::to_string(id) + ",\n  \"name\": \"item-" + std::to_string(id) +
            "\",\n  \"price\": " + decimal_of_cents(cents) + ",\n  \"tags\": [\"" +
            tags[random.below(5)] + "\", \"" + tags[random.below(5)] + "\"]\n },\n";
  }
  return cut(Bytes(text.begin(), text.end()), size);
}

Bytes random_of(std::size_t size, std::uint64_t seed, std::uint32_t alphabet, std::uint8_t first) {
  SeededRandom random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(first + random.below(alphabet));
  return bytes;
}

std::vector<GeneratedKind> all_kinds() {
  std::vector<GeneratedKind> kinds;
  for (const unsigned width : {2u, 4u, 8u}) {
    for (const ByteOrder order : {ByteOrder::little, ByteOrder::big}) {
      for (const std::uint64_t step : {1u, 3u, 255u, 4097u}) {
        kinds.push_back({"counter-" + std::to_string(8 * width) +
                             (order == ByteOrder::little ? "-le" : "-be") + "-step-" +
                             std::to_string(step),
                         [=](std::size_t size) { return counters(size, width, order, step); }});
      }
    }
  }
  kinds.push_back({"timestamps-64-be-records-16", timestamps});
  kinds.push_back({"ramp-16-le-triangle", triangle_ramp_16});
  kinds.push_back({"ramp-8-slow", slow_ramp_8});
  kinds.push_back({"sorted-words-32-be", sorted_words_32});
  kinds.push_back({"sorted-lines", sorted_lines});
  kinds.push_back({"numbered-lines", numbered_lines});
  kinds.push_back({"csv-rising-rows", csv_rows});
  kinds.push_back({"json-records", json_records});
  kinds.push_back({"two-symbols", [](std::size_t size) { return random_of(size, 2, 2, 'a'); }});
  kinds.push_back({"zeros", [](std::size_t size) { return Bytes(size, 0); }});
  kinds.push_back({"random", [](std::size_t size) { return random_of(size, 256, 256, 0); }});
  return kinds;
}

}  // namespace

std::span<const GeneratedKind> degenerate_kinds() {
  static const std::vector<GeneratedKind> kinds = all_kinds();
  return kinds;
}

std::optional<Bytes> make_degenerate_input(const std::string& name, std::size_t size) {
  return make_kind(degenerate_kinds(), name, size);
}

}  // namespace crushlet::testing
