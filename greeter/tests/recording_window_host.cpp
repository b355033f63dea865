/*
 * Makes one recording host on demand, which tests reach by reference while the connecting layer
 * takes ownership.
 */
#include "recording_window_host.h"

#include <memory>
#include <utility>

namespace {

// Still points at the host after unclaimed is moved from, so it is valid only while the new owner
// keeps it.
RecordingWindowHost* host = nullptr;
std::unique_ptr<RecordingWindowHost> unclaimed;  // made, not yet handed to the layer

}  // namespace

RecordingWindowHost& recording_host() {
  if (!host) {
    unclaimed = std::make_unique<RecordingWindowHost>();
    host = unclaimed.get();
  }
  return *host;
}

HostConnection connect_window_host() {
  recording_host();
  return {std::move(unclaimed), {}};
}
