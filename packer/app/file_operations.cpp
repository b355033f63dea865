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

Failure unpack_from_bytes(std::span<const std::uint8_t> file, DecodedBytesSink& sink) {
  const std::optional<std::uint32_t> unpacked_size = read_unpacked_size(file);
  if (!unpacked_size) return {FailureStage::damaged, "shorter than the 8-byte header"};
  switch (expand_stream(file.subspan(PACKED_HEADER_SIZE), *unpacked_size, sink)) {
    case DecodeStatus::ok:
      return {};
    case DecodeStatus::out_of_memory:
      return {FailureStage::out_of_memory, {}};
    case DecodeStatus::size_beyond_stream:
      return {FailureStage::damaged, "its header claims more bytes than it holds"};
    case DecodeStatus::truncated_stream:
      return {FailureStage::damaged, "the stream ends early"};
    case DecodeStatus::reference_past_end:
      return {FailureStage::damaged, "a reference runs past the end"};
    case DecodeStatus::output_refused:
      break;
  }
  return {FailureStage::write, {}};
}

namespace {

// Writes the decoded pieces into a file replacement that it begins with the first piece.
class ReplacementSink final : public DecodedBytesSink {
 public:
  ReplacementSink(const std::string& name, platform::FilePermissions permissions)
      : name_(name), permissions_(permissions) {}

  bool take(std::span<const std::uint8_t> piece) override {
    if (!begun_) begin();
    if (!failure_) failure_ = file_.append(piece);
    return !failure_;
  }
  // The first failure of the output, if any.
  const Failure& failure() const { return failure_; }
  // Puts the complete output in place.
  Failure commit() {
    if (!begun_) begin();
    if (failure_) return failure_;
    return file_.commit();
  }

 private:
  void begin() {
    begun_ = true;
    failure_ = file_.begin(name_, permissions_);
  }

  const std::string& name_;
  platform::FilePermissions permissions_;
  platform::FileReplacement file_;
  bool begun_ = false;
  Failure failure_;
};

}  // namespace

Failure unpack_to_file(const std::string& packed_name, const std::string& output_name) {
  platform::FileContents file =
      platform::read_whole_file(packed_name, PACKED_HEADER_SIZE + stream_area_size(0xFFFFFFFFu));
  if (file.failure) return std::move(file.failure);
  ReplacementSink output(output_name, file.permissions);
  Failure unpacked = unpack_from_bytes(file.bytes.span(), output);
  if (output.failure()) return output.failure();
  if (unpacked) return unpacked;
  return output.commit();
}

}  // namespace crushlet
