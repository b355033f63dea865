// The status report that follows packing, exactly as the program prints it.
#pragma once

#include <string>

#include "crushlet.h"

namespace crushlet {

// The report of `figures`, CR LF line ends included.
std::string format_status_report(const crushlet_statistics& figures);

}  // namespace crushlet
