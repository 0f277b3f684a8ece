// Files and folders on Windows.
#include "platform/system_win32.h"

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_seams.h"
#include "platform/unique_numbers.h"
#include "platform/utf.h"

namespace pelliport {
namespace {

using win32::FromWide;
using win32::SystemErrorText;
using win32::UniqueHandle;
using win32::UpToNul;
using win32::Wide;

// Implements the Files and File interfaces on Windows with Win32 calls, and SystemFiles hands out
// a single Win32Files object for the whole program. Win32File wraps a handle from OpenFile: each
// failing operation stores GetLastError in error_, which ErrorText turns into text later, and
// every read, write or truncation seeks first because all of them move the same file pointer.
// FindHandle closes a FindFirstFileW search when it leaves scope. CreateUniqueFile takes numbers
// from TryUniqueNumbers, forms each name with GetTempFileNameW and claims it with CreateFileW.
// RenameFileIfLarger checks the size and renames through one handle, so both steps concern the
// same file.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (Valid()) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Owns the handle. After Close the handle is INVALID_HANDLE_VALUE, so the destructor does nothing
// and a second Close returns true.
class Win32File final : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  std::optional<std::uint64_t> Size() override {
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(handle_, &size)) return Failed(std::nullopt);
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    // The pointer is shared with Append and Truncate, so each read starts with a seek. A failed
    // seek has already stored its error through Seek.
    if (!Seek(static_cast<LONGLONG>(offset), FILE_BEGIN)) return false;
    std::size_t done = 0;
    while (done < into.size()) {
      DWORD read = 0;
      // ReadFile takes a DWORD count, so reads go in pieces of at most 2^30 bytes. A 3 GiB span
      // takes three calls.
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(into.size() - done, 1u << 30));
      if (!::ReadFile(handle_, into.data() + done, piece, &read, nullptr)) return Failed(false);
      // A successful read of zero bytes is the end of the file before the span was filled. It
      // returns false without touching error_, so ErrorText still reports the earlier error.
      if (read == 0) return false;
      done += read;
    }
    return true;
  }

  bool Truncate(std::uint64_t size) override {
    // SetEndOfFile cuts the file at the current pointer, so the seek to `size` has to come first.
    return Seek(static_cast<LONGLONG>(size), FILE_BEGIN) && (::SetEndOfFile(handle_) || Failed(false));
  }

  bool Append(std::span<const std::uint8_t> bytes) override {
    // The handle is not opened for appending, so every call moves to the end first.
    if (!Seek(0, FILE_END)) return false;
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      DWORD written = 0;
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      if (!::WriteFile(handle_, data, piece, &written, nullptr)) return Failed(false);
      // A write that succeeds but moves no bytes would loop forever, so it is reported as a full
      // disk.
      if (written == 0) {
        error_ = ERROR_DISK_FULL;
        return false;
      }
      data += written;
      size -= written;
    }
    return true;
  }

  bool Close() override {
    // Exchanging the handle closes it only once, even when CloseHandle fails.
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) || Failed(false);
  }

  std::u16string ErrorText() const override { return SystemErrorText(error_); }

 private:
  template <typename T>
  T Failed(T result) {
    error_ = ::GetLastError();
    return result;
  }

  bool Seek(LONGLONG offset, DWORD from) {
    LARGE_INTEGER distance {};
    distance.QuadPart = offset;
    return ::SetFilePointerEx(handle_, distance, nullptr, from) != 0 || Failed(false);
  }

  HANDLE handle_;
  DWORD error_ = ERROR_SUCCESS;
};

class Win32Files final : public Files {
 public:
  std::u16string LocalAppDataFolder() override {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE)) return {};
    return UpToNul(buffer, std::size(buffer));
  }

  std::u16string TempFolder() override {
    // With no buffer the call returns the size needed including the NUL. For "C:\Temp" it returns
    // 8, and the second call returns 7, the length without the NUL.
    const DWORD needed = ::GetEnvironmentVariableW(L"temp", nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"temp", value.data(), needed);
    // A length of at least `needed` means the variable grew between the two calls, and the result
    // is empty.
    if (length == 0 || length >= needed) return {};
    value.resize(length);
    return FromWide(value);
  }

  char16_t PathSeparator() override { return u'\\'; }

  std::optional<std::uint64_t> FindFileSize(std::u16string_view path) override {
    WIN32_FIND_DATAW data {};
    const FindHandle search(::FindFirstFileW(Wide(path).c_str(), &data));
    if (!search.Valid()) return std::nullopt;
    // The size comes in two 32-bit halves. High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  bool FileExists(std::u16string_view path) override {
    if (path.empty()) return false;
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Not a reparse point: the attributes describe the entry itself.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    // A link: what counts is what it leads to.
    const UniqueHandle target(::CreateFileW(name.c_str(), 0,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
    // CreateFileW with no access rights follows the link. FILE_FLAG_BACKUP_SEMANTICS lets it open
    // a folder too, which then counts as no file.
    BY_HANDLE_FILE_INFORMATION info {};
    return target.Valid() && ::GetFileInformationByHandle(target.Get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool DeleteFile(std::u16string_view path) override {
    return ::DeleteFileW(Wide(path).c_str()) != 0;
  }

  CreateDirectoryOutcome CreateDirectory(std::u16string_view path) override {
    CreateDirectoryOutcome outcome;
    // With no security attributes, the new folder takes the permissions it inherits from its
    // parent.
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) {
      outcome.result = CreateDirectoryResult::Created;
      return outcome;
    }
    const DWORD error = ::GetLastError();
    outcome.result = error == ERROR_ALREADY_EXISTS ? CreateDirectoryResult::AlreadyExists
                                                   : CreateDirectoryResult::Failed;
    outcome.errorText = SystemErrorText(error);
    return outcome;
  }

  UniqueFileResult CreateUniqueFile(std::u16string_view folder) override {
    UniqueFileResult result;
    // An empty folder would make GetTempFileNameW create the file in the
    // current folder.
    if (folder.empty()) {
      result.errorText = SystemErrorText(ERROR_PATH_NOT_FOUND);
      return result;
    }
    // GetTempFileNameW takes a folder of at most MAX_PATH - 14 characters;
    // a longer one would overrun the name's buffer.
    if (folder.size() > MAX_PATH - 14) {
      result.errorText = SystemErrorText(ERROR_FILENAME_EXCED_RANGE);
      return result;
    }
    const std::wstring wideFolder = Wide(folder);
    // Each number's file is created here, exclusively: the system's own
    // choice of a number (0) can hand back the name of a file that already
    // exists (Wine does when every number is taken), and that file is
    // someone else's. Counted up from a number of the moment, as the system
    // does.
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD error = ERROR_SUCCESS;
    bool allTaken = false;
    // The start depends on the time and the process, so processes that start together try
    // different numbers first.
    const auto created = TryUniqueNumbers(::GetTickCount() + ::GetCurrentProcessId(), [&](std::uint16_t number) {
      // An empty prefix: the name is the folder, the number and ".tmp".
      if (::GetTempFileNameW(wideFolder.c_str(), L"", number, buffer) == 0) {
        error = ::GetLastError();
        return NameAttempt::Failed;
      }
      // CREATE_NEW fails when anything of that name exists. The handle closes on return and leaves
      // the new file empty.
      const UniqueHandle file(::CreateFileW(buffer, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.Valid()) return NameAttempt::Created;
      error = ::GetLastError();
      // Taken: a file or a folder of that name, or one being deleted.
      const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                         error == ERROR_SHARING_VIOLATION ||
                         (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(buffer) != INVALID_FILE_ATTRIBUTES);
      return taken ? NameAttempt::Taken : NameAttempt::Failed;
    }, allTaken);
    if (!created) {
      // When every number was taken, the error is ERROR_FILE_EXISTS. Otherwise it is the last
      // attempt's error.
      result.errorText = SystemErrorText(allTaken ? ERROR_FILE_EXISTS : error);
      return result;
    }
    result.name = UpToNul(buffer, std::size(buffer));
    return result;
  }

  OpenResult OpenFile(std::u16string_view path, OpenMode mode) override {
    // CreateAlways opens for writing only, and OpenAlways for reading and writing.
    const bool create = mode == OpenMode::CreateAlways;
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(),
                                        create ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ, nullptr,
                                        create ? CREATE_ALWAYS : OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    OpenResult result;
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // A second writer is refused by the FILE_SHARE_READ sharing of the first, and that refusal
      // is reported as busy rather than as a failure.
      result.busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
      result.errorText = SystemErrorText(error);
      return result;
    }
    result.file = std::make_unique<Win32File>(handle);
    return result;
  }

  RotateResult RenameFileIfLarger(std::u16string_view path, std::uint64_t limit,
                                  std::u16string_view newPath) override {
    // Opened for deletion with sharing for reading only: while a writer holds
    // the file this fails (busy), and while it is held here no writer opens
    // it. Size and rename go through the same handle.
    const UniqueHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
      const DWORD error = ::GetLastError();
      // A missing file has nothing to rotate.
      if (error == ERROR_FILE_NOT_FOUND) return RotateResult::Kept;
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? RotateResult::Busy
                                                                               : RotateResult::Failed;
    }
    LARGE_INTEGER size {};
    if (!::GetFileSizeEx(file.Get(), &size)) return RotateResult::Failed;
    if (static_cast<std::uint64_t>(size.QuadPart) <= limit) return RotateResult::Kept;
    const std::wstring target = Wide(newPath);
    // The name follows the structure in the same buffer, with room for its NUL. FileNameLength
    // counts bytes without the NUL: "log.1" gives 10.
    std::vector<std::uint8_t> info(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    // A sharing violation at the rename, such as at a held target, is busy too.
    if (!::SetFileInformationByHandle(file.Get(), FileRenameInfo, rename, static_cast<DWORD>(info.size()))) {
      return ::GetLastError() == ERROR_SHARING_VIOLATION ? RotateResult::Busy : RotateResult::Failed;
    }
    return RotateResult::Rotated;
  }

  FileChange ReplaceFile(std::u16string_view from, std::u16string_view to) override {
    // Within one folder MoveFileExW renames: the name changes in one step.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {false, SystemErrorText(::GetLastError())};
    }
    return {true, {}};
  }

  FileChange LetEveryoneRead(std::u16string_view path) override {
    // What the program made took its folder's permissions (Program Files:
    // every user reads it); they stay as they are.
    if (::GetFileAttributesW(Wide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
      return {false, SystemErrorText(::GetLastError())};
    }
    return {true, {}};
  }

  std::optional<std::u16string> ShortPathName(std::u16string_view path) override {
    const std::wstring name = Wide(path);
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      // On success the length excludes the NUL. When the buffer is too small, the length includes
      // it.
      const DWORD length = ::GetShortPathNameW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return std::nullopt;
      // Too small: the length asked for counts the NUL.
      if (length >= buffer.size()) {
        // The second attempt gets exactly the size asked for. If the name grew again in between,
        // the loop ends with nullopt.
        buffer.assign(length, L'\0');
        continue;
      }
      buffer.resize(length);
      return FromWide(buffer);
    }
    return std::nullopt;
  }

  bool RemoveDirectory(std::u16string_view path) override {
    return ::RemoveDirectoryW(Wide(path).c_str()) != 0;
  }

  bool IsSameFile(std::u16string_view a, std::u16string_view b) override {
    // A file is identified by its volume's serial number together with its 64-bit file index,
    // whatever path spells it.
    const auto identity = [](std::u16string_view path) -> std::optional<std::array<DWORD, 3>> {
      // No access rights are needed to ask for a file's identity.
      const UniqueHandle handle(::CreateFileW(Wide(path).c_str(), 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      BY_HANDLE_FILE_INFORMATION info {};
      if (!handle.Valid() || !::GetFileInformationByHandle(handle.Get(), &info)) return std::nullopt;
      return std::array<DWORD, 3>{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    };
    const auto first = identity(a);
    // Testing `first` makes two paths that cannot be opened count as different, although nullopt
    // equals nullopt.
    return first && first == identity(b);
  }
};

}  // namespace

Files& SystemFiles() {
  // A function-local static, built on the first call and shared by every caller.
  static Win32Files files;
  return files;
}

}  // namespace pelliport
