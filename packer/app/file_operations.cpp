#include "file_operations.h"

#include "lib/container_format.h"
#include "lib/lzss_decoder.h"
#include "lib/lzss_encoder.h"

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

namespace {

// A decoding that did not succeed, in the program's words. A receiver or source that fails has
// its own words, so theirs come without any.
Failure decode_failure(DecodeStatus status) {
  switch (status) {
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
    case DecodeStatus::input_failed:
      return {FailureStage::read, {}};
    case DecodeStatus::output_refused:
      break;
  }
  return {FailureStage::write, {}};
}

const Failure shorter_than_header{FailureStage::damaged, "shorter than the 8-byte header"};

}  // namespace

Failure unpack_from_bytes(std::span<const std::uint8_t> file, DecodedBytesSink& sink) {
  const std::optional<std::uint32_t> unpacked_size = read_unpacked_size(file);
  if (!unpacked_size) return shorter_than_header;
  return decode_failure(expand_stream(file.subspan(PACKED_HEADER_SIZE), *unpacked_size, sink));
}

namespace {

// The stream of a packed file, read from it a piece at a time.
class FileSource final : public StreamSource {
 public:
  explicit FileSource(platform::FileReader& file) : file_(file) {}
  bool fill(std::span<std::uint8_t> area) override {
    failure_ = file_.read(area);
    return !failure_;
  }
  const Failure& failure() const { return failure_; }

 private:
  platform::FileReader& file_;
  Failure failure_;
};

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
  platform::FileReader file;
  if (Failure failure =
          file.open(packed_name, PACKED_HEADER_SIZE + stream_area_size(0xFFFFFFFFu))) {
    return failure;
  }
  if (file.size() < PACKED_HEADER_SIZE) return shorter_than_header;
  PackedHeader header;
  if (Failure failure = file.read(header)) return failure;
  FileSource stream(file);
  ReplacementSink output(output_name, file.permissions());
  const DecodeStatus status =
      expand_stream(stream, file.size() - PACKED_HEADER_SIZE, *read_unpacked_size(header), output);
  if (stream.failure()) return stream.failure();
  if (output.failure()) return output.failure();
  if (Failure failure = decode_failure(status)) return failure;
  file.close();  // the output may replace the packed file itself
  return output.commit();
}

}  // namespace crushlet
