/*
 * Formats the packing figures into one fixed text block, built on the stack and returned as a
 * string.
 */
#include "status_report.h"

#include <cstdio>

namespace crushlet {

std::string format_status_report(const crushlet_statistics& figures) {
  // Figures are unsigned: a %d would show sizes of 2 GiB and more as negative numbers.
  static constexpr char format[] =
      "status: \r\n"
      "   total compression time: %u seconds\r\n"
      "            average speed: %u kbytes/sec\r\n"
      "       unpacked file size: %u bytes\r\n"
      "         packed data size: %u bytes\r\n"
      "        compression ratio: %u percent\r\n"
      "\r\n"
      "              total items: %u\r\n"
      "  direct (unpacked) bytes: %u\r\n"
      "       dictionary entries: %u\r\n";
  // Each %u grows to at most 10 digits (4294967295), so eight figures always fit, terminator
  // included.
  char text[sizeof format + 8 * 10];
  // Arguments must follow the order of the format's lines; the braces refuse a field type that
  // could narrow.
  const int written =
      std::snprintf(text, sizeof text, format, unsigned{figures.compression_seconds},
                    unsigned{figures.average_speed}, unsigned{figures.unpacked_file_size},
                    unsigned{figures.packed_data_size}, unsigned{figures.compression_ratio},
                    unsigned{figures.total_items}, unsigned{figures.direct_bytes},
                    unsigned{figures.dictionary_entries});
  // A negative result means formatting failed and gives an empty string.
  return std::string(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

}  // namespace crushlet
