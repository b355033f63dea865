// The platform layer over the Win32 kernel.
//
// Files are read whole with CreateFileA, SetFilePointer and ReadFile. They are written through a
// new temporary file in the target's folder, which is written whole and moved over the target
// with MoveFileExA, so that the target is either its old self or the complete new file, never
// something between. When an existing file is replaced, the temporary is first flushed with
// FlushFileBuffers, so that a power loss cannot leave neither; a new file is not flushed. Memory
// comes zero-filled from the process heap. Failure reasons are the system's own words, from
// FormatMessageA.
//
// The ANSI file services take names of fewer than MAX_PATH (260) characters, counted as the
// full path. Longer names, which a deep folder easily gives, go to the same services in their
// wide forms as extended-length paths ("\\?\C:\..."), which have no such limit.
//
// While a temporary exists, a console interrupt (Ctrl+C, Ctrl+Break, the console closing)
// removes it before the process ends. For that the temporary is opened with FILE_SHARE_DELETE,
// its one sharing: no other program may read or write it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace crushlet::platform {

std::uint32_t tick_count_ms() noexcept {
  return GetTickCount();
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

namespace {

// The system's description of an error code as one line: message texts end in CR LF and a
// few span several lines, but every failure is reported on a line of its own.
std::string system_words(DWORD error) {
  char text[512];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  if (length == 0) return "system error " + std::to_string(error);
  std::string words(text, length);
  std::replace_if(
      words.begin(), words.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  words.erase(words.find_last_not_of(' ') + 1);
  return words;
}

Failure failure(FailureStage stage, DWORD error) {
  return {stage, system_words(error)};
}

// Closes a file handle when it goes out of scope.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(FileHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    FileHandle(std::move(other)).swap(*this);
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  void swap(FileHandle& other) noexcept { std::swap(handle_, other.handle_); }
  ~FileHandle() {
    if (is_open()) CloseHandle(handle_);
  }
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Closes now and reports the result, which for a written file can carry a late write error.
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_;
};

// A file name in the forms that the file services take: the 8-bit text as given, and, when its
// full path is too long for the ANSI services, the extended-length wide path to use instead.
struct SystemPath {
  std::string ansi;
  std::wstring extended;  // empty when `ansi` fits the ANSI services
};

std::wstring widened(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

SystemPath system_path(const std::string& name) {
  SystemPath path{name, {}};
  const std::wstring wide = widened(name);
  if (wide.empty()) return path;  // the ANSI service will report what is wrong with it
  // The full path resolves the current folder (and a drive's), "." and "..", and turns "/" into
  // "\"; an extended-length path is taken literally, so it has to be complete and clean.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.size() < MAX_PATH || full.starts_with(LR"(\\?\)")) return path;
  path.extended = full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
  return path;
}

HANDLE create_file(const SystemPath& path, DWORD access, DWORD disposition, DWORD share = 0) {
  return path.extended.empty()
             ? CreateFileA(path.ansi.c_str(), access, share, nullptr, disposition, 0, nullptr)
             : CreateFileW(path.extended.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

bool move_file_over(const SystemPath& from, const SystemPath& to) {
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (from.extended.empty() && to.extended.empty()) {
    return MoveFileExA(from.ansi.c_str(), to.ansi.c_str(), flags) != 0;
  }
  const std::wstring from_wide = from.extended.empty() ? widened(from.ansi) : from.extended;
  const std::wstring to_wide = to.extended.empty() ? widened(to.ansi) : to.extended;
  return MoveFileExW(from_wide.c_str(), to_wide.c_str(), flags) != 0;
}

void delete_file(const SystemPath& path) {
  if (path.extended.empty()) {
    DeleteFileA(path.ansi.c_str());
  } else {
    DeleteFileW(path.extended.c_str());
  }
}

DWORD attributes_of(const SystemPath& path) {
  return path.extended.empty() ? GetFileAttributesA(path.ansi.c_str())
                               : GetFileAttributesW(path.extended.c_str());
}

bool exists(const SystemPath& path) {
  return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
}

bool is_folder(const SystemPath& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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

// Writes every byte, going on after a short write; a write that moves nothing fails.
bool write_all(HANDLE file, std::span<const std::uint8_t> bytes, DWORD& error) {
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), wanted, &written, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (written == 0) {
      error = ERROR_DISK_FULL;
      return false;
    }
    bytes = bytes.subspan(written);
  }
  return true;
}

// Creates a new, empty file beside `name` (in the same folder, so that moving it over `name`
// never crosses volumes), under a name that no other file has.
FileHandle create_temporary_beside(const std::string& name, SystemPath& temporary, DWORD& error) {
  // Everything up to the last separator is the folder: "dir\a", "dir/a" and "c:a" alike.
  const std::string folder = name.substr(0, name.find_last_of("\\/:") + 1);
  const std::string stem = folder + ".crushlet-" + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    temporary = system_path(stem + std::to_string(attempt) + ".tmp");
    FileHandle file(create_file(temporary, GENERIC_WRITE, CREATE_NEW, FILE_SHARE_DELETE));
    if (file.is_open()) return file;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return FileHandle(INVALID_HANDLE_VALUE);
}

// The temporary that a console interrupt must remove. The handler runs on a thread of its own;
// the name is stored before the flag is raised and is not changed while it is up.
SystemPath pending_temporary;
std::atomic<bool> temporary_is_pending{false};

BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  if (temporary_is_pending.exchange(false)) delete_file(pending_temporary);
  return FALSE;  // the system's default handling then ends the process
}

// Has a console interrupt remove the temporary, from right after its creation until the scope
// ends. A temporary already moved over the target is no longer there to remove.
class TemporaryGuard {
 public:
  TemporaryGuard() { SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE); }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;
  ~TemporaryGuard() {
    temporary_is_pending.store(false);
    SetConsoleCtrlHandler(remove_temporary_on_interrupt, FALSE);
  }
  void watch(const SystemPath& temporary) {
    pending_temporary = temporary;
    temporary_is_pending.store(true);
  }
};

}  // namespace

struct FileReader::State {
  FileHandle file{INVALID_HANDLE_VALUE};
  std::uint64_t size = 0;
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
  const std::optional<std::uint64_t> size = move_file_pointer(state_->file.get(), FILE_END);
  if (!size || !move_file_pointer(state_->file.get(), FILE_BEGIN)) {
    return failure(FailureStage::read, GetLastError());
  }
  state_->size = *size;
  if (*size > max_size) return {FailureStage::too_large, "the file is 4 GiB or larger"};
  return {};
}

std::uint64_t FileReader::size() const {
  return state_->size;
}

FilePermissions FileReader::permissions() const {
  return 0;  // Windows files have no such bits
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

struct FileReplacement::State {
  SystemPath target;
  SystemPath temporary;
  FileHandle file{INVALID_HANDLE_VALUE};
  bool temporary_exists = false;
  bool replacing = false;
  TemporaryGuard guard;
  Failure failure;  // the first one; every later step reports it again

  ~State() { discard(); }
  // Closes and removes the temporary, if it is still there.
  void discard() {
    if (file.is_open()) file.close();
    if (std::exchange(temporary_exists, false)) delete_file(temporary);
  }
  Failure fail(FailureStage stage, DWORD error) {
    failure = platform::failure(stage, error);
    discard();
    return failure;
  }
};

FileReplacement::FileReplacement() = default;
FileReplacement::~FileReplacement() = default;

Failure FileReplacement::begin(const std::string& name, FilePermissions /*no such bits here*/) {
  state_ = std::make_unique<State>();
  State& state = *state_;
  state.target = system_path(name);
  state.replacing = exists(state.target);
  DWORD error = NO_ERROR;
  state.file = create_temporary_beside(name, state.temporary, error);
  if (!state.file.is_open()) return state.fail(FailureStage::create, error);
  state.temporary_exists = true;
  state.guard.watch(state.temporary);
  return {};
}

Failure FileReplacement::append(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  DWORD error = NO_ERROR;
  if (!write_all(state.file.get(), bytes, error)) return state.fail(FailureStage::write, error);
  return {};
}

Failure FileReplacement::overwrite_start(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.failure) return state.failure;
  // A write at an offset moves the file pointer behind it; it goes back to the end after.
  if (!move_file_pointer(state.file.get(), FILE_BEGIN)) {
    return state.fail(FailureStage::write, GetLastError());
  }
  DWORD error = NO_ERROR;
  if (!write_all(state.file.get(), bytes, error)) return state.fail(FailureStage::write, error);
  if (!move_file_pointer(state.file.get(), FILE_END)) {
    return state.fail(FailureStage::write, GetLastError());
  }
  return {};
}

Failure FileReplacement::commit() {
  State& state = *state_;
  if (state.failure) return state.failure;
  if (state.replacing && !FlushFileBuffers(state.file.get())) {
    return state.fail(FailureStage::write, GetLastError());
  }
  if (!state.file.close()) return state.fail(FailureStage::write, GetLastError());
  if (!move_file_over(state.temporary, state.target)) {
    return state.fail(FailureStage::create, GetLastError());
  }
  state.temporary_exists = false;
  return {};
}

}  // namespace crushlet::platform
