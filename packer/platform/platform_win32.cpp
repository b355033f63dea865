// The platform layer over the Win32 kernel: memory from the process heap, time, processors and
// reading files, with CreateFileA, SetFilePointer and ReadFile. Writing files is in
// file_replacement.cpp, over the steps of replacement_steps_win32.cpp. Failure reasons are the
// system's own words, from FormatMessageA.
#include <io.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32_files.h"  // first: it includes <windows.h> as the platform layer wants it

namespace crushlet::platform {

std::uint32_t tick_count_ms() noexcept {
  return GetTickCount();
}

bool is_terminal(std::FILE* stream) noexcept {
  return stream != nullptr && _isatty(_fileno(stream)) != 0;
}

bool names_standard_output(const std::string& /*name*/) {
  // Windows has no name for standard output that a command line could give.
  return false;
}

unsigned usable_cpu_count() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    const int count = std::popcount(process_mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return 1;
}

bool open_missing_standard_descriptors() noexcept {
  return true;
}

Failure refusal_of_closed_standard_name(const std::string& /*name*/, FailureStage /*stage*/) {
  return {};
}

namespace {

using namespace win32;

// Moves the file pointer and returns the new position, or nothing (with the error in
// GetLastError) on failure. A position of 0xFFFFFFFF is valid, so failure is told apart by the
// last error, which is cleared first.
std::optional<std::uint64_t> move_file_pointer(HANDLE file, DWORD method) {
  LONG high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(file, 0, &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return std::nullopt;
  return (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

}  // namespace

struct FileReader::State {
  FileHandle file{INVALID_HANDLE_VALUE};
  std::uint64_t size = 0;
  bool is_file = false;
};

FileReader::FileReader() : state_(std::make_unique<State>()) {}
FileReader::~FileReader() = default;

Failure FileReader::open(const std::string& name, std::uint64_t max_size) {
  state_ = std::make_unique<State>();
  next_offset_ = 0;
  const SystemPath path = system_path(name);
  state_->file = FileHandle(create_file(path, GENERIC_READ, OPEN_EXISTING));
  if (!state_->file.is_open()) {
    const DWORD error = GetLastError();
    // A folder cannot be opened as a file at all; say what it is rather than "access denied".
    return is_folder(path) ? Failure{FailureStage::read, "it is a folder, not a file"}
                           : failure(FailureStage::open, error);
  }
  state_->is_file = GetFileType(state_->file.get()) == FILE_TYPE_DISK;
  if (!state_->is_file) return {};  // a pipe or a device: read until it ends
  const std::optional<std::uint64_t> size = move_file_pointer(state_->file.get(), FILE_END);
  if (!size || !move_file_pointer(state_->file.get(), FILE_BEGIN)) {
    return failure(FailureStage::read, GetLastError());
  }
  state_->size = *size;
  if (*size > max_size) return file_too_large(max_size);
  return {};
}

bool FileReader::is_file() const {
  return state_->is_file;
}

std::uint64_t FileReader::size() const {
  return state_->size;
}

FilePermissions FileReader::permissions() const {
  return 0;  // Windows files have no such bits
}

Failure FileReader::check_unchanged() const {
  // The file is open without sharing: no other program can have written to it meanwhile.
  return {};
}

void FileReader::close() {
  if (state_->file.is_open()) state_->file.close();
}

Failure FileReader::read_at(std::uint64_t offset, std::span<std::uint8_t> area) const {
  while (!area.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(area.size(), std::numeric_limits<DWORD>::max()));
    // On a handle opened for synchronous use, the offset in the OVERLAPPED record says where
    // this read starts, and the call returns once it is done.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(state_->file.get(), area.data(), wanted, &got, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        return {FailureStage::read, "the file became shorter while it was read"};
      }
      return failure(FailureStage::read, error);
    }
    if (got == 0) return {FailureStage::read, "the file became shorter while it was read"};
    area = area.subspan(got);
    offset += got;
  }
  return {};
}

Failure FileReader::read_until_end(std::span<std::uint8_t> area, std::size_t& got) {
  got = 0;
  while (got < area.size()) {
    const auto wanted = static_cast<DWORD>(
        std::min<std::size_t>(area.size() - got, std::numeric_limits<DWORD>::max()));
    // The offset is used for files and ignored for pipes, which deliver what comes next.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(next_offset_);
    where.OffsetHigh = static_cast<DWORD>(next_offset_ >> 32);
    DWORD count = 0;
    if (!ReadFile(state_->file.get(), area.data() + got, wanted, &count, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
      return failure(FailureStage::read, error);
    }
    if (count == 0) break;
    got += count;
    next_offset_ += count;
  }
  return {};
}

}  // namespace crushlet::platform
