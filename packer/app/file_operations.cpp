#include "file_operations.h"

#include "core/container_format.h"
#include "core/lzss_decoder.h"
#include "core/lzss_encoder.h"

namespace crushlet {

CompressorHook compressor_hook = nullptr;

Failure pack_to_file(const std::string& name, std::span<const std::uint8_t> input,
                     platform::FilePermissions permissions) {
  if (compressor_hook == nullptr) compressor_hook = compress_buffer;
  const auto length = static_cast<std::uint32_t>(input.size());
  const std::optional<PackedBuffer> packed = compressor_hook(input.data(), length);
  if (!packed) return {FailureStage::out_of_memory, {}};

  const PackedHeader header = make_packed_header(length);
  const std::span<const std::uint8_t> pieces[] = {header,
                                                  packed->data.span().first(packed->packed_size)};
  return platform::replace_file(name, pieces, permissions);
}

UnpackedFile unpack_from_bytes(std::span<const std::uint8_t> file) {
  UnpackedFile unpacked;
  const std::optional<std::uint32_t> unpacked_size = read_unpacked_size(file);
  if (!unpacked_size) {
    unpacked.failure = {FailureStage::damaged, "shorter than the 8-byte header"};
    return unpacked;
  }
  DecodeResult decoded = expand_buffer(file.subspan(PACKED_HEADER_SIZE), *unpacked_size);
  switch (decoded.status) {
    case DecodeStatus::ok:
      unpacked.bytes = std::move(decoded.bytes);
      break;
    case DecodeStatus::out_of_memory:
      unpacked.failure = {FailureStage::out_of_memory, {}};
      break;
    case DecodeStatus::size_beyond_stream:
      unpacked.failure = {FailureStage::damaged, "its header claims more bytes than it holds"};
      break;
    case DecodeStatus::truncated_stream:
      unpacked.failure = {FailureStage::damaged, "the stream ends early"};
      break;
    case DecodeStatus::reference_past_end:
      unpacked.failure = {FailureStage::damaged, "a reference runs past the end"};
      break;
  }
  return unpacked;
}

UnpackedFile unpack_from_file(const std::string& name) {
  platform::FileContents file =
      platform::read_whole_file(name, PACKED_HEADER_SIZE + stream_area_size(0xFFFFFFFFu));
  if (file.failure) {
    UnpackedFile unpacked;
    unpacked.failure = std::move(file.failure);
    return unpacked;
  }
  UnpackedFile unpacked = unpack_from_bytes(file.bytes.span());
  unpacked.permissions = file.permissions;
  return unpacked;
}

}  // namespace crushlet
