// Inputs like the files people pack every day, for the exactness tests and the benchmark
// alike: JSON lines as an API writes them, a web server's access log, a numeric CSV table, and
// a tar-like archive of text and binary members padded with zeros. Unlike the corpus, a few
// strings (a quote, a space, a digit, runs of zeros) start most positions. Every kind is
// named, takes any size and uses fixed seeds, so the same name and size always give the same
// bytes. (The benchmark also packs real tars of the machine's files; "tar-mix" stands in for
// them where the bytes must not depend on the machine.)
#pragma once

#include "generated_kind.h"

namespace crushlet::testing {

// Every kind, in a fixed order: "json-lines", "web-log", "csv-table", "tar-mix".
std::span<const GeneratedKind> everyday_kinds();

// The `size` bytes of the kind named `name`, or nullopt for an unknown name.
std::optional<std::vector<std::uint8_t>> make_everyday_input(const std::string& name,
                                                             std::size_t size);

}  // namespace crushlet::testing
