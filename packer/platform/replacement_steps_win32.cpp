// The steps of a file replacement over Win32.
//
// The temporary is a new file (CREATE_NEW) in the target's folder, so that moving it never
// crosses volumes. A new target is made with MoveFileExW (MOVEFILE_WRITE_THROUGH). An existing
// file is replaced with ReplaceFileW, which keeps the old file's attributes and its security
// descriptor (owner, access list), as POSIX keeps the mode and owner: the new contents never
// become readable by more people than the old ones were. A read-only file is not replaced: the
// system refuses, and the refusal is reported.
//
// What Windows cannot do like POSIX: a folder has no flush of its own (FlushFileBuffers takes
// no folder), so the rename's own durability is left to the file system's journal; new files
// get the folder's inherited security rather than bits carried from the input; and the input
// is opened without sharing, so no other program can change it while it is read.
//
// A symbolic link (a reparse point) is followed to the file at its end, which is replaced in
// its own folder; the link stays. A console, NUL or a pipe is written straight into. A folder,
// and anything that is neither a file nor such a device, is refused.
//
// While a temporary exists, a console interrupt (Ctrl+C, Ctrl+Break, the console closing)
// removes it before the process ends. For that the temporary is opened with FILE_SHARE_DELETE,
// its one sharing: no other program may read or write it. The system runs the handler on a
// thread of its own, at any moment: it is installed before the first temporary is created and
// stays, and a lock makes the creation and the temporary's registration one step, so that an
// interrupt comes either before the file exists or once the handler knows it.
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "platform/replacement_steps.h"
#include "platform/win32_files.h"  // first: it includes <windows.h> as the platform layer wants it

namespace crushlet::platform {
namespace {

using namespace win32;

// The temporary that a console interrupt must remove, and whether the process is ending.
std::mutex pending_lock;
std::wstring pending_temporary;
bool temporary_is_pending = false;
bool interrupted = false;

BOOL WINAPI remove_temporary_on_interrupt(DWORD /*event*/) {
  const std::lock_guard lock(pending_lock);
  interrupted = true;
  if (std::exchange(temporary_is_pending, false)) DeleteFileW(pending_temporary.c_str());
  return FALSE;  // the system's default handling then ends the process
}

// Creates the temporary `name` and registers it for removal on an interrupt, in one step.
HANDLE create_registered(const std::wstring& name) {
  static std::once_flag installed;
  std::call_once(installed, [] { SetConsoleCtrlHandler(remove_temporary_on_interrupt, TRUE); });
  const std::lock_guard lock(pending_lock);
  if (interrupted) {
    SetLastError(ERROR_OPERATION_ABORTED);  // the process is ending: nothing more is made
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    pending_temporary = name;
    temporary_is_pending = true;
  }
  return file;
}

// Ends the registration once the temporary is gone or in the target's place.
void withdraw_temporary() {
  const std::lock_guard lock(pending_lock);
  temporary_is_pending = false;
}

// The wide name that the services take for `wide`: its extended form when it is too long.
std::wstring service_name(const std::wstring& wide) {
  std::wstring extended = extended_form(wide);
  return extended.empty() ? wide : extended;
}

// The full path of `wide`, or `wide` itself when it has none.
std::wstring full_name(const std::wstring& wide) {
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  return full;
}

HANDLE open_wide(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                 DWORD flags) {
  return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The name of the file that an open handle reaches, after all links, or empty.
std::wstring final_name_of(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, name.data(), static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(length + 1);
  }
}

}  // namespace

class ReplacementSteps {
 public:
  ~ReplacementSteps() { static_cast<void>(discard_temporary(*this)); }

  std::wstring target;     // the file to write or replace, as the wide services take it
  std::wstring temporary;  // the temporary beside it
  FileHandle output{INVALID_HANDLE_VALUE};
  bool temporary_exists = false;
};

void ReplacementStepsDeleter::operator()(ReplacementSteps* steps) const {
  delete steps;
}

ReplacementStepsPtr make_replacement_steps() {
  return ReplacementStepsPtr(new ReplacementSteps);
}

bool is_name_separator(char c) {
  return c == '\\' || c == '/';
}

Failure examine_target(ReplacementSteps& steps, const std::string& name, TargetKind& kind) {
  steps.target = wide_name(system_path(name));
  // Opened for no access at all, which any file, folder or device allows, and through links,
  // to learn what the name finally stands for.
  FileHandle probe(open_wide(steps.target, 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS));
  if (!probe.is_open()) {
    const DWORD error = GetLastError();
    // A name that cannot be examined is taken for an existing file, which is then flushed.
    kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? TargetKind::missing
                                                                          : TargetKind::regular;
    return {};
  }
  const DWORD type = GetFileType(probe.get());
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    kind = TargetKind::stream;
    return {};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(probe.get(), &information)) {
    kind = type == FILE_TYPE_DISK ? TargetKind::regular : TargetKind::other;
    return {};
  }
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind = TargetKind::folder;
    return {};
  }
  kind = TargetKind::regular;
  const DWORD own_attributes = GetFileAttributesW(steps.target.c_str());
  if (own_attributes != INVALID_FILE_ATTRIBUTES &&
      (own_attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    const std::wstring final_name = final_name_of(probe.get());
    if (final_name.empty()) return failure(FailureStage::create, GetLastError());
    steps.target = final_name;
  }
  return {};
}

Failure open_stream_target(ReplacementSteps& steps) {
  steps.output = FileHandle(
      open_wide(steps.target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
  if (!steps.output.is_open()) return failure(FailureStage::create, GetLastError());
  return {};
}

Failure create_temporary(ReplacementSteps& steps, FilePermissions /*no such bits here*/,
                         bool /*replacing: ReplaceFileW keeps the attributes*/) {
  // Everything up to the last separator is the folder: "dir\a", "dir/a" and "c:a" alike.
  const std::wstring folder = steps.target.substr(0, steps.target.find_last_of(L"\\/:") + 1);
  const std::wstring stem = folder + L".crushlet-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  DWORD error = NO_ERROR;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    steps.temporary = service_name(stem + std::to_wstring(attempt) + L".tmp");
    steps.output = FileHandle(create_registered(steps.temporary));
    if (steps.output.is_open()) {
      steps.temporary_exists = true;
      return {};
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return failure(FailureStage::create, error);
}

Failure write_output(ReplacementSteps& steps, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    if (!WriteFile(steps.output.get(), bytes.data(), wanted, &written, nullptr)) {
      return failure(FailureStage::write, GetLastError());
    }
    if (written == 0) return failure(FailureStage::write, ERROR_DISK_FULL);
    bytes = bytes.subspan(written);
  }
  return {};
}

Failure write_output_at(ReplacementSteps& steps, std::uint64_t offset,
                        std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto wanted =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    // A write at an offset given with it leaves the file's own position, where the next
    // write_output goes on, where it was.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(steps.output.get(), bytes.data(), wanted, &written, &where)) {
      return failure(FailureStage::write, GetLastError());
    }
    if (written == 0) return failure(FailureStage::write, ERROR_DISK_FULL);
    bytes = bytes.subspan(written);
    offset += written;
  }
  return {};
}

// Windows has no request to start writing back part of a file; the flush does it all.
void start_write_back(ReplacementSteps&, std::uint64_t, std::uint64_t) {}

Failure flush_output(ReplacementSteps& steps) {
  if (!FlushFileBuffers(steps.output.get())) return failure(FailureStage::write, GetLastError());
  return {};
}

Failure close_output(ReplacementSteps& steps) {
  if (!steps.output.close()) return failure(FailureStage::write, GetLastError());
  return {};
}

Failure move_temporary_over_target(ReplacementSteps& steps, bool replacing) {
  const std::wstring target = service_name(steps.target);
  const bool moved =
      replacing ? ReplaceFileW(full_name(target).c_str(), full_name(steps.temporary).c_str(),
                               nullptr, 0, nullptr, nullptr) != 0
                : MoveFileExW(steps.temporary.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!moved) return failure(FailureStage::create, GetLastError());
  steps.temporary_exists = false;
  withdraw_temporary();
  return {};
}

Failure flush_target_folder(ReplacementSteps& /*steps: Windows cannot flush a folder*/) {
  return {};
}

std::string discard_temporary(ReplacementSteps& steps) {
  if (steps.output.is_open()) steps.output.close();
  std::string left;
  if (std::exchange(steps.temporary_exists, false)) {
    if (!DeleteFileW(steps.temporary.c_str())) {
      left = "the temporary '" + narrowed(steps.temporary) +
             "' could not be removed: " + system_words(GetLastError());
    }
    withdraw_temporary();
  }
  return left;
}

}  // namespace crushlet::platform
