// A temporary file without a name over Win32: a file in the temporary folder opened with
// FILE_FLAG_DELETE_ON_CLOSE, which the system deletes once its handle is closed, also when the
// process is ended from outside. Its name is only what the system needs to make it.
#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32_files.h"  // first: it includes <windows.h> as the platform layer wants it

namespace crushlet::platform {

using namespace win32;

struct SpoolFile::State {
  FileHandle file{INVALID_HANDLE_VALUE};
};

SpoolFile::SpoolFile() : state_(std::make_unique<State>()) {}
SpoolFile::~SpoolFile() = default;

Failure SpoolFile::create() {
  char folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) {
    return {FailureStage::create, "no temporary file can be made: " + system_words(GetLastError())};
  }
  const std::string stem =
      std::string(folder) + ".crushlet-spool-" + std::to_string(GetCurrentProcessId()) + "-";
  DWORD error = NO_ERROR;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = stem + std::to_string(attempt) + ".tmp";
    state_->file = FileHandle(
        CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (state_->file.is_open()) return {};
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return {FailureStage::create,
          "no temporary file can be made in '" + std::string(folder) + "': " + system_words(error)};
}

Failure SpoolFile::append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(state_->file.get(), bytes.data(), wanted, &written, nullptr) || written == 0) {
      return {FailureStage::write, "a temporary file: " + system_words(GetLastError())};
    }
    bytes = bytes.subspan(written);
    size_ += written;
  }
  return {};
}

Failure SpoolFile::read_at(std::uint64_t offset, std::span<std::uint8_t> area) const {
  while (!area.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(area.size(), 1u << 30));
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), area.data(), wanted, &got, &where) || got == 0) {
      return {FailureStage::write, "a temporary file: " + system_words(GetLastError())};
    }
    area = area.subspan(got);
    offset += got;
  }
  return {};
}

}  // namespace crushlet::platform
