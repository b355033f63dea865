#include "recording_window_host.h"

#include <memory>
#include <utility>

namespace {
RecordingWindowHost* connected_host = nullptr;
}

HostConnection connect_window_host() {
  auto host = std::make_unique<RecordingWindowHost>();
  connected_host = host.get();
  return {std::move(host), {}};
}

RecordingWindowHost& recording_host() {
  return *connected_host;
}
