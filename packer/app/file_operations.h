// Packing a file into another and unpacking one, through the library's streaming contexts, a
// piece at a time: memory stays bounded whatever the files' sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/piece_sink.h"
#include "crushlet.h"
#include "platform/failure.h"

namespace crushlet {

struct PackOutcome {
  // The input could not be opened, read, or was 4 GiB or more; or no memory for the packing.
  // Nothing was written then, and there are no figures.
  Failure input_failure;
  // The output could not be made; the figures are those of the whole packing all the same.
  Failure output_failure;
  crushlet_statistics figures{};
};

// Packs the file `input_name`, read to its end (a pipe delivers what it has), into
// `output_name`, which is replaced safely (see platform::FileReplacement) and gets the input's
// permission bits. The packed file's header goes in at the end, once the size is known. The
// search uses `thread_count` processors. The packing goes on to the end even when the output
// cannot be made, for the figures.
PackOutcome pack_file(const std::string& input_name, const std::string& output_name,
                      unsigned thread_count);

// Decodes a packed file that is already in memory into `sink`, as unpack_file decodes one
// read from disk (the same steps, the file's bytes from memory). A file shorter than its
// header, or whose stream does not produce exactly the header's size, is damaged; the sink may
// have taken part of the output by the time that is found. The signature is not checked.
Failure unpack_from_bytes(std::span<const std::uint8_t> file, PieceSink& sink);

// Reads the packed file `packed_name` a piece at a time and decodes it into `output_name`,
// which is replaced safely (see platform::FileReplacement) and gets the packed file's
// permission bits. Failures of the stages create and write concern the output; all others the
// packed file. The output is created only once the first piece of it is decoded (or, for an
// empty one, at the end), so a file refused by its header leaves no trace.
Failure unpack_file(const std::string& packed_name, const std::string& output_name);

}  // namespace crushlet
