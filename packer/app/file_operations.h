// Packing into a file and unpacking from one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/byte_block.h"
#include "platform/failure.h"
#include "lib/lzss_decoder.h"
#include "lib/packed_buffer.h"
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

// Decodes a packed file that is already in memory into `sink`: the header's size, then the
// stream that follows it to the end of `file`. A file shorter than its header, or whose stream
// does not produce exactly the header's size, is damaged; the sink may have taken part of the
// output by the time that is found. A sink that refuses a piece ends the decoding with a write
// failure without words: the sink has its own account of why. The signature is not checked.
Failure unpack_from_bytes(std::span<const std::uint8_t> file, DecodedBytesSink& sink);

// Reads the packed file `packed_name` a piece at a time and decodes it into `output_name`, which is
// replaced safely (see platform::FileReplacement) and gets the packed file's permission bits.
// Failures of the stages create and write concern the output; all others the packed file. The
// output is created only once the first piece of it is decoded (or, for an empty one, at the
// end), so a file refused by its header leaves no trace.
Failure unpack_to_file(const std::string& packed_name, const std::string& output_name);

}  // namespace crushlet
