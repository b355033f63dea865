// Packing into a file and unpacking from one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/byte_block.h"
#include "core/failure.h"
#include "core/packed_buffer.h"
#include "platform/platform.h"

namespace crushlet {

// The compressor that pack_to_file uses; compress_buffer when none is installed.
using CompressorHook = std::optional<PackedBuffer> (*)(const std::uint8_t* data,
                                                       std::uint32_t length);
extern CompressorHook compressor_hook;

// Compresses `input` through compressor_hook, then replaces `name` with the header and the
// stream. The compression runs even when the file cannot be made afterwards.
Failure pack_to_file(const std::string& name, std::span<const std::uint8_t> input,
                     platform::FilePermissions permissions);

struct UnpackedFile {
  Failure failure;
  ByteBlock bytes;  // exactly the header's unpacked size on success
  platform::FilePermissions permissions = 0;
};

// Decodes a packed file that is already in memory: the header's size, then the stream that
// follows it to the end of `file`. A file shorter than its header, or whose stream does not
// produce exactly the header's size, is damaged. The signature is not checked.
UnpackedFile unpack_from_bytes(std::span<const std::uint8_t> file);

// Reads the packed file `name` whole and decodes it as unpack_from_bytes does; the result
// carries the file's permission bits for the output made from it.
UnpackedFile unpack_from_file(const std::string& name);

}  // namespace crushlet
