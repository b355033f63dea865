// The steps of a safe file replacement that each system provides in its own way; the order in
// which they run is written once, in file_replacement.cpp.
//
// A ReplacementSteps object belongs to one FileReplacement. It learns what the target is, holds
// the system's handles for the target's folder and for the file being written, and removes a
// temporary that was never put in place when it is destroyed. Each system defines the class in
// its own platform file; only one of them is built.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/failure.h"
#include "platform/platform.h"

namespace crushlet::platform {

// What stands under a target name, after following symbolic links to their end.
enum class TargetKind {
  missing,  // nothing: the output is a new file
  regular,  // a file (or a name the system could not examine, which is treated like one)
  stream,   // a character device, a FIFO or a console: written straight into
  folder,   // refused
  other,    // refused: a socket, a block device, ...
};

class ReplacementSteps;
struct ReplacementStepsDeleter {
  void operator()(ReplacementSteps* steps) const;
};
using ReplacementStepsPtr = std::unique_ptr<ReplacementSteps, ReplacementStepsDeleter>;

ReplacementStepsPtr make_replacement_steps();

// True for a character that separates folders in a name on this system.
bool is_name_separator(char c);

// Follows `name` to the file that it finally names and opens that file's folder. For a regular
// target it notes the attributes that the new file is to keep.
Failure examine_target(ReplacementSteps& steps, const std::string& name, TargetKind& kind);
// Opens the examined stream target for writing, with no temporary.
Failure open_stream_target(ReplacementSteps& steps);
// Creates the temporary in the target's folder. From then until it is put in place or removed,
// a termination signal removes it before the process ends. A new file gets `permissions`
// (where the system has them); a replaced file's kept attributes are given to it here too.
Failure create_temporary(ReplacementSteps& steps, FilePermissions permissions, bool replacing);
// Writes all of `bytes` to the open output; a write that moves nothing is a failure.
Failure write_output(ReplacementSteps& steps, std::span<const std::uint8_t> bytes);
// Writes all of `bytes` over the output's bytes from `offset` on, which were written before;
// the next write_output still goes on at the end. Only for a temporary, never a stream.
Failure write_output_at(ReplacementSteps& steps, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes);
// Flushes the written output to the disk.
Failure flush_output(ReplacementSteps& steps);
// Asks the system to start writing the output's bytes from `offset` on to disk, and where it
// can, to flush what is written so far, both without waiting, so that the flush at the end has
// less left to wait for. Where the system has no such request this does nothing. A failure of
// the early flush is reported by flush_output, or by close_output if that comes first.
void start_write_back(ReplacementSteps& steps, std::uint64_t offset, std::uint64_t length);
// Closes the output; a late write error shows here.
Failure close_output(ReplacementSteps& steps);
// Puts the closed temporary in the target's place in one step. After success the temporary
// no longer exists under its own name.
Failure move_temporary_over_target(ReplacementSteps& steps, bool replacing);
// Makes the rename itself durable, where the system can flush a folder.
Failure flush_target_folder(ReplacementSteps& steps);
// Closes the output and removes the temporary if it is still there. Returns empty, or words
// naming a temporary that could not be removed and why.
std::string discard_temporary(ReplacementSteps& steps);

}  // namespace crushlet::platform
