/*
 * Generates four kinds of realistic test data, three of text and one tar archive, from random
 * choices with a fixed seed per kind. A generator appends whole lines or members to a string until
 * it reaches the requested size, and cut then trims the excess. The random source passes by
 * reference through the helpers, so adding or removing one draw shifts the values that follow it.
 * Callers reach the generators by name, through a table that is built on first use.
 */
#include "everyday_inputs.h"

#include <array>
#include <cstdio>
#include <string>

#include "seeded_random.h"

namespace crushlet::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The generators below write whole lines and members and then cut the result to the size.
Bytes cut(const std::string& text, std::size_t size) {
  Bytes bytes(text.begin(), text.end());
  // The generators stop only at or beyond `size`, so this shortens the bytes; a shorter text would
  // be filled up with zeros.
  bytes.resize(size);
  return bytes;
}

// Common words, most common first, so that SeededRandom::skewed_below picks them as a text
// would.
constexpr std::array<const char*, 64> words = {
    "the",     "to",     "and",     "a",       "of",      "is",     "in",     "it",
    "for",     "this",   "on",      "with",    "not",     "you",    "be",     "are",
    "new",     "error",  "user",    "file",    "data",    "time",   "value",  "list",
    "order",   "update", "server",  "request", "page",    "item",   "system", "version",
    "config",  "build",  "release", "message", "account", "report", "cache",  "network",
    "payment", "status", "session", "image",   "upload",  "search", "query",  "result",
    "timeout", "retry",  "invalid", "missing", "support", "thanks", "great",  "please",
    "issue",   "fixed",  "works",   "broken",  "slow",    "fast",   "today",  "again"};

// Draws the word count first, both limits included: 3 and 16 give 3 + below(14), so 3 to 16 words.
// `most` must not be less than `fewest`, as the difference is unsigned.
std::string sentence(SeededRandom& random, std::uint32_t fewest, std::uint32_t most) {
  std::string text;
  const std::uint32_t count = fewest + random.below(most - fewest + 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += words[random.skewed_below(words.size())];
  }
  return text;
}

// Days since 1970-01-01 to year, month and day (the proleptic Gregorian calendar), in integers
// so that no time zone or C library takes part.
struct CivilDate {
  int year;
  unsigned month, day;
};

// Counts from 1 March of year 0, so that a leap day is the last day of its shifted year. Day 20443
// becomes 739911, which is era 5, day 9426 of the era, year 25 and day 295 of that year, and so
// 2025-12-21. The division truncates, so `days` must be at least -719468.
CivilDate civil_from_days(long days) {
  days += 719468;
  const long era = days / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460 of an era, a 29 February, gives (1460
  // - 1) / 365 = 3 and stays in year 3; a plain division would give 4.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0, and any five from March or August on have 153 days together. Day
  // 295 gives 1477 / 153 = 9, which is December.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close the shifted year that began the March before, so their calendar
  // year is one higher.
  return {static_cast<int>(year_of_era + era * 400) + (month <= 2), month, day};
}

struct ClockTime {
  CivilDate date;
  unsigned hour, minute, second;
};

// Splits a UTC time without leap seconds: 1766350800 is day 20443 and 75600 seconds, so 21:00:00
// on 2025-12-21.
ClockTime clock_time(std::uint64_t unix_seconds) {
  const auto seconds_of_day = static_cast<unsigned>(unix_seconds % 86400);
  return {civil_from_days(static_cast<long>(unix_seconds / 86400)), seconds_of_day / 3600,
          seconds_of_day / 60 % 60, seconds_of_day % 60};
}

// The result must stay under 256 characters. snprintf returns the length of the full text even
// when it had to cut it, and that length decides how much is copied out of the buffer. Longer
// lines are therefore put together from several pieces.
template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char text[256];
  const int length = std::snprintf(text, sizeof text, pattern, values...);
  return std::string(text, static_cast<std::size_t>(length));
}

constexpr std::uint64_t START_TIME = 1766350800;  // 2025-12-21 21:00:00 UTC

// One event of an API a line, as a service writes them for a log shipper: rising ids and
// timestamps, a user, a type and a status from short lists, a score, and a short text.
Bytes json_lines(std::size_t size) {
  SeededRandom random(31);
  static constexpr const char* types[] = {"comment", "like", "share", "follow", "view", "report"};
  static constexpr const char* states[] = {"published", "pending", "hidden"};
  static constexpr const char* languages[] = {"en", "de", "fr", "es", "pt", "ja"};
  std::string text;
  std::uint64_t millis = START_TIME * 1000;
  for (std::uint64_t id = 90210000; text.size() < size; ++id) {
    // The gap can be 0, so neighbouring events may share a timestamp, but time never runs
    // backwards.
    millis += random.below(400);
    const ClockTime at = clock_time(millis / 1000);
    const std::uint32_t user = 1 + random.skewed_below(50000);
    text += format(
        "{\"id\":%llu,\"created_at\":\"%04d-%02u-%02uT%02u:%02u:%02u.%03uZ\",\"user\":{\"id\":%u,"
        "\"name\":\"user%u\",\"verified\":%s},\"type\":\"%s\",\"status\":\"%s\",\"score\":%u,"
        "\"lang\":\"%s\",",
        static_cast<unsigned long long>(id), at.date.year, at.date.month, at.date.day, at.hour,
        at.minute, at.second, static_cast<unsigned>(millis % 1000), user, user,
        user % 7 == 0 ? "true" : "false", types[random.skewed_below(6)],
        states[random.skewed_below(3)], random.skewed_below(1000),
        languages[random.skewed_below(6)]);
    // Added outside format, because the fields before it take about 170 characters and sixteen
    // words could push the line past the buffer.
    text += "\"text\":\"" + sentence(random, 3, 16) + "\"}\n";
  }
  return cut(text, size);
}

// A web server's access log in the combined format: clients, pages, referrers and browsers
// from lists where a few are common, rising times, mostly status 200.
Bytes web_log(std::size_t size) {
  SeededRandom random(32);
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr const char* agents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.0.0 Safari/537.36",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
      "Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.2 Safari/605.1.15",
      "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/120.0.6099.144 Mobile Safari/537.36",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "curl/7.88.1",
      "python-requests/2.31.0"};
  static constexpr const char* referrers[] = {"-", "https://shop.example.com/",
                                              "https://www.google.com/",
                                              "https://shop.example.com/search?q=lamp"};
  std::string text;
  std::uint64_t time = START_TIME;
  while (text.size() < size) {
    // Adds 0 or 1 second, so several requests can fall in the same second, as on a busy server.
    time += random.below(2);
    const ClockTime at = clock_time(time);
    const std::uint32_t client = random.skewed_below(4000);
    std::string page;
    // Low numbers are the likelier ones, so the order of the cases sets how common a kind of page
    // is. Moving a case changes the mix.
    switch (random.skewed_below(8)) {
      case 0:
        page = "/";
        break;
      case 1:
        page = format("/static/js/app.%u.js", 3 + random.below(2));
        break;
      case 2:
        page = format("/products/%u", 1000 + random.skewed_below(20000));
        break;
      case 3:
        page = format("/images/products/%u.jpg", 1000 + random.skewed_below(20000));
        break;
      case 4:
        page = format("/api/v1/cart/%u/items", 10000 + random.below(90000));
        break;
      case 5:
        page = "/search?q=" + std::string(words[random.skewed_below(words.size())]);
        break;
      case 6:
        page = "/static/css/site.css";
        break;
      default:
        page = "/favicon.ico";
        break;
    }
    // The four entries of 200 at the favoured end of the list make it the usual status. The size
    // sent is 0 for the others.
    static constexpr unsigned statuses[] = {200, 200, 200, 200, 304, 404, 301, 500};
    const unsigned status = statuses[random.skewed_below(8)];
    text += format("%u.%u.%u.%u - - [%02u/%s/%04d:%02u:%02u:%02u +0000] \"%s %s HTTP/1.1\" %u %u ",
                   client % 5 == 0 ? 10u : 80u + client % 120, client / 256 % 256, client % 256,
                   (client * 37) % 254 + 1, at.date.day, months[at.date.month - 1], at.date.year,
                   at.hour, at.minute, at.second, page.starts_with("/api") ? "POST" : "GET",
                   page.c_str(), status, status == 200 ? 200 + random.below(60000) : 0u);
    text += format("\"%s\" \"%s\"\n", referrers[random.skewed_below(4)],
                   agents[random.skewed_below(8)]);
  }
  return cut(text, size);
}

// Readings of weather stations every minute as a numeric CSV table: a time, a station, and
// six measurements that wander as the weather does.
Bytes csv_table(std::size_t size) {
  SeededRandom random(33);
  constexpr unsigned stations = 24;
  struct Reading {
    // Temperature and pressure are in hundredths, humidity and wind in tenths, matching the
    // divisors in the row's format: a pressure of 100500 prints as 1005.00.
    int temperature = 0, humidity = 0, pressure = 0, wind = 0;  // in hundredths or tenths
  };
  std::array<Reading, stations> readings{};
  for (auto& reading : readings) {
    // A braced list is evaluated from left to right, which fixes the order of the four draws.
    reading = {static_cast<int>(random.below(2000)) - 500,
               400 + static_cast<int>(random.below(500)),
               100500 + static_cast<int>(random.below(2000)), static_cast<int>(random.below(80))};
  }
  // Moves a value by -step to +step and holds it within its limits. With a step of 8, a
  // temperature changes by at most 0.08 degrees a minute; a humidity of 52 that drops by 5 is held
  // at 50.
  auto wander = [&](int& value, int step, int low, int high) {
    value += static_cast<int>(random.below(2 * step + 1)) - step;
    if (value < low) value = low;
    if (value > high) value = high;
  };
  std::string text =
      "time,station,temperature_c,humidity_pct,pressure_hpa,wind_ms,rain_mm,battery_v\n";
  for (std::uint64_t time = START_TIME; text.size() < size; time += 60) {
    const ClockTime at = clock_time(time);
    // The stations report in turn for the same minute, and their readings carry over to the next
    // one. The size is checked here as well, so the last minute may lack some stations.
    for (unsigned station = 0; station < stations && text.size() < size; ++station) {
      Reading& r = readings[station];
      wander(r.temperature, 8, -3000, 4500);
      wander(r.humidity, 5, 50, 1000);
      wander(r.pressure, 6, 95000, 105000);
      wander(r.wind, 3, 0, 400);
      // About nine rows in ten have no rain, and the amount is drawn only for the others, in
      // tenths up to 11.9.
      const unsigned rain = random.below(10) == 0 ? random.skewed_below(120) : 0;
      // The sign is printed apart from the digits, since integer division would lose it for small
      // values: -45 / 100 is 0, yet the row must show -0.45.
      const int t = r.temperature;
      text +=
          format("%04d-%02u-%02u %02u:%02u:%02u,%u,%s%d.%02d,%d.%d,%d.%02d,%d.%d,%u.%u,3.%02u\n",
                 at.date.year, at.date.month, at.date.day, at.hour, at.minute, at.second,
                 101 + station, t < 0 ? "-" : "", (t < 0 ? -t : t) / 100, (t < 0 ? -t : t) % 100,
                 r.humidity / 10, r.humidity % 10, r.pressure / 100, r.pressure % 100, r.wind / 10,
                 r.wind % 10, rain / 10, rain % 10, 60 + random.below(15));
    }
  }
  return cut(text, size);
}

// A member of a tar archive: the 512-byte ustar header, the contents, zeros to a multiple of
// 512, as GNU tar writes them with fixed names of owner and time.
void append_tar_member(std::string& archive, const std::string& name, const std::string& contents,
                       bool executable) {
  std::string header(512, '\0');
  // Overwrites as many bytes as the field has, so the header stays 512 bytes long. Bytes not
  // written keep their zeros, which end the shorter text fields.
  auto put = [&](std::size_t offset, const std::string& field) {
    header.replace(offset, field.size(), field);
  };
  // Cutting at 99 leaves a zero at the end of the 100-byte name field.
  put(0, name.substr(0, 99));
  put(100, executable ? "0000755" : "0000644");
  put(108, "0000000");
  put(116, "0000000");
  // Tar stores numbers as octal text: contents of 1500 bytes give 00000002734, followed by a zero.
  put(124, format("%011llo", static_cast<unsigned long long>(contents.size())));
  put(136, "00000000000");
  // The checksum is defined over the header with its own field read as eight blanks. The blanks
  // must therefore be in place, and the other fields final, before the bytes are summed.
  put(148, "        ");
  header[156] = '0';
  put(257, "ustar");
  put(263, "00");
  put(265, "root");
  put(297, "root");
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  // Six octal digits are enough, as 512 bytes of 255 sum to 130560, or 377000 in octal. The zero
  // set after them and the blank left from before complete the field.
  put(148, format("%06o", sum));
  header[154] = '\0';
  archive += header;
  archive += contents;
  // The outer remainder covers contents that already fill their blocks: 1500 bytes get 36 zeros,
  // while 1024 or none get no padding.
  archive.append((512 - contents.size() % 512) % 512, '\0');
}

// The first word favours the common ones and the second is drawn evenly, which gives names such as
// the_cache.
std::string identifier(SeededRandom& random) {
  std::string name = words[random.skewed_below(words.size())];
  name += '_';
  name += words[random.below(words.size())];
  return name;
}

// A C header: a guard, includes, constants, a structure and prototypes, with comments.
std::string c_header(SeededRandom& random, const std::string& guard, std::size_t size) {
  std::string text = "/* " + sentence(random, 6, 14) + ".  */\n#ifndef " + guard + "\n#define " +
                     guard + " 1\n\n#include <stddef.h>\n#include <stdint.h>\n\n";
  // `size` is a lower bound: the last declaration may pass it, and the closing #endif comes on
  // top.
  while (text.size() < size) {
    // Values 2 and 3 both reach the default, so about half the declarations are prototypes and a
    // quarter each are macros and structures.
    switch (random.below(4)) {
      case 0:
        text += format("#define %s_MAX\t%u\n", identifier(random).c_str(), random.below(65536));
        break;
      case 1: {
        text += "struct " + identifier(random) + "\n{\n";
        for (std::uint32_t field = 0, fields = 2 + random.below(6); field < fields; ++field) {
          static constexpr const char* types[] = {"int",      "unsigned int", "size_t",
                                                  "uint32_t", "const char *", "void *"};
          text += std::string("  ") + types[random.skewed_below(6)] + ' ' + identifier(random) +
                  ";\t/* " + sentence(random, 2, 6) + ".  */\n";
        }
        text += "};\n\n";
        break;
      }
      default:
        text += "/* " + sentence(random, 4, 12) + ".  */\nextern int " + identifier(random) +
                " (struct " + identifier(random) + " *__restrict __p, size_t __n) __THROW;\n\n";
        break;
    }
  }
  return text + "#endif /* " + guard + " */\n";
}

// A program: an ELF-like header, machine code made of common instruction patterns with
// random operands, a table of symbol names, and zeros up to the next page as a linker aligns
// sections.
std::string program(SeededRandom& random, std::size_t size) {
  // The lengths are given explicitly because a string made from a bare literal would stop at its
  // first zero byte. The first literal is split since the E would otherwise be read as another
  // digit of the hex escape.
  std::string bytes = std::string(
                          "\x7f"
                          "ELF\x02\x01\x01",
                          7) +
                      std::string(9, '\0') + std::string("\x03\x00\x3e\x00\x01\x00\x00\x00", 8);
  bytes.append(64 - bytes.size(), '\0');
  static constexpr std::array<const char*, 12> patterns = {
      "\x55\x48\x89\xe5",     "\x48\x83\xec", "\xe8", "\x48\x8b\x45", "\x89\xc7", "\x31\xc0",
      "\x0f\x1f\x44\x00\x00", "\xc3",         "\x74", "\x48\x8d\x3d", "\x5d",     "\x41\x54"};
  // Runs parallel to `patterns`: entry i is the number of random bytes that follow pattern i. The
  // two arrays must keep the same order, and the test for pattern 6 below depends on that order
  // too.
  static constexpr std::array<unsigned, 12> operand_bytes = {0, 1, 4, 1, 0, 0, 0, 0, 1, 4, 0, 0};
  // A program of size 4000 gets instructions up to about 3000 bytes, names up to about 4000, and
  // then zeros.
  const std::size_t code_end = size * 3 / 4;
  while (bytes.size() < code_end) {
    const std::uint32_t which = random.skewed_below(patterns.size());
    bytes += patterns[which];
    if (which == 6) bytes.append(2, '\0');  // the nop's two zeros, which end its string literal
    for (unsigned i = 0; i < operand_bytes[which]; ++i) {
      // Call targets and offsets are near: their high bytes are mostly 0x00 or 0xff.
      bytes += static_cast<char>(i < 2 ? random.below(256) : (random.below(2) ? 0x00 : 0xff));
    }
  }
  while (bytes.size() < size) bytes += identifier(random) + '\0';
  // Adds between 1 and 4096 zeros: 4010 bytes get 86 and end at 4096.
  bytes.append(4096 - bytes.size() % 4096, '\0');
  return bytes;
}

// A tar of C headers and programs, as of a system's include folder or program folder.
Bytes tar_mix(std::size_t size) {
  SeededRandom random(34);
  std::string archive;
  for (unsigned member = 0; archive.size() < size; ++member) {
    // Two members in three are headers. The running member number in the path keeps names distinct
    // even when the same identifier is drawn twice.
    if (random.below(3) != 0) {
      const std::string name = identifier(random);
      std::string guard = "_" + name + "_H";
      // Only the letters a to z change, so user_cache gives the guard _USER_CACHE_H.
      for (char& c : guard) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      append_tar_member(archive, format("usr/include/%s%u.h", name.c_str(), member),
                        c_header(random, guard, 500 + random.skewed_below(30000)), false);
    } else {
      append_tar_member(archive, format("usr/bin/%s%u", identifier(random).c_str(), member),
                        program(random, 2000 + random.skewed_below(60000)), true);
    }
  }
  // The cut can fall inside a member, so the last one may be incomplete.
  return cut(archive, size);
}

std::vector<GeneratedKind> all_kinds() {
  return {{"json-lines", json_lines},
          {"web-log", web_log},
          {"csv-table", csv_table},
          {"tar-mix", tar_mix}};
}

}  // namespace

// The table is built once, on the first call, and lives until the program ends, so the returned
// span stays valid for callers that keep it.
std::span<const GeneratedKind> everyday_kinds() {
  static const std::vector<GeneratedKind> kinds = all_kinds();
  return kinds;
}

std::optional<Bytes> make_everyday_input(const std::string& name, std::size_t size) {
  return make_kind(everyday_kinds(), name, size);
}

}  // namespace crushlet::testing
