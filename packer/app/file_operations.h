// Packing a file into another and unpacking one, through the library's streaming contexts, a
// piece at a time: memory stays bounded whatever the files' sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/failure.h"
#include "app/piece_sink.h"
#include "app/progress_line.h"
#include "crushlet.h"

namespace crushlet {

struct PackOutcome {
  // The input could not be opened, read, or was 4 GiB or more; or no memory for the packing.
  // Nothing was written then, and there are no figures.
  Failure input_failure;
  // The output could not be made or written; the packing stopped there, and there are no
  // figures either.
  Failure output_failure;
  crushlet_statistics figures{};
};

// Packs the file `input_name`, read to its end (a pipe delivers what it has), into
// `output_name`, which is replaced safely (see platform::FileReplacement) and gets the input's
// permission bits. The header goes first when the input's size is known, and in at the end
// otherwise (see PackedOutput). The search uses `thread_count` processors. A failed output
// ends the packing at once. `progress`, when given, follows the input bytes packed.
PackOutcome pack_file(const std::string& input_name, const std::string& output_name,
                      unsigned thread_count, ProgressLine* progress);

// Decodes a packed file that is already in memory into `sink`, as unpack_file decodes one
// read from disk (the same steps, the file's bytes from memory). A file shorter than its
// header, or whose stream does not produce exactly the header's size, is damaged; the sink may
// have taken part of the output by the time that is found. The signature is not checked.
Failure unpack_from_bytes(std::span<const std::uint8_t> file, PieceSink& sink);

// Reads the packed file `packed_name` a piece at a time and decodes it into `output_name`,
// which is replaced safely (see platform::FileReplacement) and gets the packed file's
// permission bits (one from a pipe gets what any new file gets). A plain file's header is
// checked against its size before anything is decoded; a pipe is read to its end, and damage
// found there fails the unpacking all the same, before the output takes the target's place.
// Failures of the stages create and write concern the output; all others the packed file. The
// output is created only once the first piece of it is decoded (or, for an empty one, at the
// end), so a file refused by its header leaves no trace. `progress`, when given, follows the
// bytes unpacked out of the header's size.
Failure unpack_file(const std::string& packed_name, const std::string& output_name,
                    ProgressLine* progress);

}  // namespace crushlet
