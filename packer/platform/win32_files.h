// File services of Win32 that the reader and the replacement steps share: handles that close
// themselves, names in the forms the services take, and failures in the system's words.
//
// The ANSI file services take names of fewer than MAX_PATH (260) characters, counted as the
// full path. Longer names, which a deep folder easily gives, go to the same services in their
// wide forms as extended-length paths ("\\?\C:\..."), which have no such limit.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/failure.h"

namespace crushlet::platform::win32 {

// The system's description of an error code as one line: message texts end in CR LF and a
// few span several lines, but every failure is reported on a line of its own.
inline std::string system_words(DWORD error) {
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

inline Failure failure(FailureStage stage, DWORD error) {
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

inline std::wstring widened(const std::string& text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// The extended-length form of a wide name whose full path is too long for the plain services,
// or empty when the name can go to them as it is.
inline std::wstring extended_form(const std::wstring& wide) {
  // The full path resolves the current folder (and a drive's), "." and "..", and turns "/" into
  // "\"; an extended-length path is taken literally, so it has to be complete and clean.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  if (full.size() < MAX_PATH || full.starts_with(LR"(\\?\)")) return {};
  return full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
}

inline SystemPath system_path(const std::string& name) {
  const std::wstring wide = widened(name);
  if (wide.empty()) return {name, {}};  // the ANSI service will report what is wrong with it
  return {name, extended_form(wide)};
}

// The wide name to give the wide services for `path`.
inline std::wstring wide_name(const SystemPath& path) {
  return path.extended.empty() ? widened(path.ansi) : path.extended;
}

// A wide name as 8-bit text, for messages.
inline std::string narrowed(const std::wstring& wide) {
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

inline HANDLE create_file(const SystemPath& path, DWORD access, DWORD disposition,
                          DWORD share = 0) {
  return path.extended.empty()
             ? CreateFileA(path.ansi.c_str(), access, share, nullptr, disposition, 0, nullptr)
             : CreateFileW(path.extended.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

inline bool delete_file(const SystemPath& path) {
  return path.extended.empty() ? DeleteFileA(path.ansi.c_str()) != 0
                               : DeleteFileW(path.extended.c_str()) != 0;
}

inline DWORD attributes_of(const SystemPath& path) {
  return path.extended.empty() ? GetFileAttributesA(path.ansi.c_str())
                               : GetFileAttributesW(path.extended.c_str());
}

inline bool is_folder(const SystemPath& path) {
  const DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace crushlet::platform::win32
