// A named generator of test and benchmark inputs: any size, fixed seeds, so the same name and
// size always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace crushlet::testing {

struct GeneratedKind {
  std::string name;
  std::function<std::vector<std::uint8_t>(std::size_t size)> make;
};

// The `size` bytes of the kind named `name` among `kinds`, or nullopt for an unknown name.
inline std::optional<std::vector<std::uint8_t>> make_kind(std::span<const GeneratedKind> kinds,
                                                          const std::string& name,
                                                          std::size_t size) {
  for (const auto& kind : kinds) {
    if (kind.name == name) return kind.make(size);
  }
  return std::nullopt;
}

}  // namespace crushlet::testing
