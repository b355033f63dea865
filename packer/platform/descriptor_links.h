// Names that stand for one of this process's open descriptors rather than for a file.
//
// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 all lead to an entry of /proc/self/fd, whose
// link reads as the name of whatever the descriptor has open ("/tmp/a.txt", "pipe:[123]",
// "/dev/null"). What the user means by such a name is the descriptor, not that file: the
// descriptor may be at any offset, appending, or stand in for a closed stream.
#pragma once

#include <optional>
#include <string>

namespace crushlet::platform {

// The descriptor that `name` stands for: the first entry of /proc/self/fd (however its folder
// is reached: /dev/fd/2, /proc/<pid>/fd/2) met when `name` and then the symbolic links it
// leads through are followed one at a time (/dev/stdout leads to /proc/self/fd/1). Nothing
// for a name that leads to no such entry.
std::optional<int> descriptor_named(const std::string& name);

}  // namespace crushlet::platform
