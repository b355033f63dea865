#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/descriptor_links.h"

namespace crushlet::platform {
namespace {

constexpr int MOST_LINKS_FOLLOWED = 40;  // as the kernel follows in one path

// The real path of a folder, or an empty text when it has none.
std::string real_folder(const std::string& folder) {
  char* const real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string made(real);
  std::free(real);
  return made;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The descriptor whose own entry `path` is, looking at `path` alone.
std::optional<int> descriptor_of_entry(const std::string& path, const std::string& entries) {
  const std::size_t slash = path.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  int descriptor = -1;
  const auto [end, error] = std::from_chars(leaf.data(), leaf.data() + leaf.size(), descriptor);
  if (leaf.empty() || error != std::errc() || end != leaf.data() + leaf.size()) {
    return std::nullopt;
  }
  if (real_folder(folder_of(path)) != entries) return std::nullopt;
  return descriptor;
}

}  // namespace

std::optional<int> descriptor_named(const std::string& name) {
  const std::string entries = real_folder("/proc/self/fd");
  if (entries.empty()) return std::nullopt;  // no /proc: no such names either
  std::string path = name;
  for (int followed = 0; followed <= MOST_LINKS_FOLLOWED; ++followed) {
    if (const std::optional<int> descriptor = descriptor_of_entry(path, entries)) {
      return descriptor;
    }
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return std::nullopt;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next.front() == '/' ? next : folder_of(path) + "/" + next;
  }
  return std::nullopt;
}

}  // namespace crushlet::platform
