#include "app/packed_output.h"

#include <algorithm>
#include <memory>

namespace crushlet {
namespace {

// The spooled stream goes to its target in pieces of this size.
constexpr std::size_t SPOOL_COPY_PIECE = 256 * 1024;

}  // namespace

Failure PackedOutput::begin(const std::string& name, platform::FilePermissions permissions,
                            bool size_known) {
  size_known_ = size_known;
  if (Failure failure = file_.begin(name, permissions)) return failure;
  spooled_ = !size_known && file_.is_stream();
  if (!spooled_) return {};
  if (Failure failure = spool_.create()) {
    failure.reason =
        "the input's size is not known, so the packed stream must wait in a temporary file, "
        "and " +
        failure.reason;
    return failure;
  }
  return {};
}

Failure PackedOutput::append(std::span<const std::uint8_t> bytes) {
  return spooled_ ? spool_.append(bytes) : file_.append(bytes);
}

Failure PackedOutput::complete(std::span<const std::uint8_t, CRUSHLET_HEADER_SIZE> header) {
  if (size_known_) return {};
  if (!spooled_) return file_.overwrite_start(header);
  if (Failure failure = file_.append(header)) return failure;
  // The spool's first bytes are the zeros that stood in for the header.
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(SPOOL_COPY_PIECE);
  for (std::uint64_t at = CRUSHLET_HEADER_SIZE; at < spool_.size();) {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(SPOOL_COPY_PIECE, spool_.size() - at));
    if (Failure failure = spool_.read_at(at, {piece.get(), length})) return failure;
    if (Failure failure = file_.append({piece.get(), length})) return failure;
    at += length;
  }
  return {};
}

Failure PackedOutput::commit() {
  return file_.commit();
}

}  // namespace crushlet
