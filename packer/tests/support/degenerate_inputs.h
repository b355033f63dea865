// Inputs that drive the encoder's binary search trees towards their worst shapes, for the
// exactness tests and the benchmark alike: counters, timestamps, ramps and sorted data, whose
// strings arrive in rising or falling order and so pile up in a tree as long chains, numbered
// lines, CSV rows and JSON records whose rising numbers do so among text, and for comparison
// two-symbol data, zeros and random bytes. Every kind is named, takes any size and uses fixed
// seeds, so the same name and size always give the same bytes.
#pragma once

#include "generated_kind.h"

namespace crushlet::testing {

// Every kind, in a fixed order. Names are lower case words joined by hyphens, e.g.
// "counter-32-be-step-1" (32-bit big-endian counters 0, 1, 2, ...) or "sorted-lines".
std::span<const GeneratedKind> degenerate_kinds();

// The `size` bytes of the kind named `name`, or nullopt for an unknown name.
std::optional<std::vector<std::uint8_t>> make_degenerate_input(const std::string& name,
                                                               std::size_t size);

}  // namespace crushlet::testing
