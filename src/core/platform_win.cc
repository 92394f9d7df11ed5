// Windows twin of platform_posix.cc. Compiled here with mingw-w64 by the test command.
// The rename with POSIX semantics needs the Windows 10 RS1 declarations.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A000002
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <random>
#include <vector>

#include "core/platform.h"

// "The create operation stopped after reaching a symbolic link."; older headers lack it.
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace velkora {
namespace {

std::string utf8_of(const wchar_t* w, int len) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

Status last_error() { return Status::failure(os_error_text(static_cast<int>(GetLastError()))); }

}  // namespace

std::string os_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD len =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message;
  if (len > 0) {
    // The system ends its messages with a line break that does not belong in a display text.
    while (len > 0 && (buf[len - 1] == L'\r' || buf[len - 1] == L'\n')) --len;
    message = utf8_of(buf, static_cast<int>(len));
  } else {
    message = "unknown error";
  }
  LocalFree(buf);
  return message + " (os error " + std::to_string(code) + ")";
}

std::optional<std::filesystem::path> user_data_folder() {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr)) out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

namespace {

class WindowsWritableFile final : public WritableFile {
 public:
  explicit WindowsWritableFile(HANDLE h) : h_(h) {}
  ~WindowsWritableFile() override { CloseHandle(h_); }

  Result<std::size_t> write_some(std::span<const unsigned char> bytes) override {
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h_, bytes.data(), chunk, &written, nullptr)) {
      return Result<std::size_t>::failure(last_error().error());
    }
    return static_cast<std::size_t>(written);
  }

  Status sync() override {
    if (!FlushFileBuffers(h_)) return last_error();
    return ok_status();
  }

 private:
  HANDLE h_;
};

// The rename through an open handle that a plain MoveFileExW may be refused for (another
// process holds the target open without delete sharing, or it is read-only for the rename).
Status rename_by_handle(const std::filesystem::path& from, const std::filesystem::path& to) {
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  const std::wstring& target = to.native();
  size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.c_str(), name_bytes);
  BOOL ok = SetFileInformationByHandle(h, FileRenameInfoEx, info, static_cast<DWORD>(buf.size()));
  Status result = ok ? ok_status() : last_error();
  CloseHandle(h);
  return result;
}

Status failure_of(DWORD code) { return Status::failure(os_error_text(static_cast<int>(code))); }

// Whether the file open at `h` is one that `mode` lets be written: a disk file, and not a
// link at the path's end where links are refused.
Status opened_as_mode_says(HANDLE h, const WriteMode& mode) {
  if (mode.regular_only && GetFileType(h) != FILE_TYPE_DISK) return Status::failure(std::string(kNotARegularFile));
  if (mode.refuse_link) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return failure_of(ERROR_STOPPED_ON_SYMLINK);
  }
  return ok_status();
}

class WindowsFileEnv final : public FileEnv {
 public:
  Status create_dir_all(const std::filesystem::path& dir) override {
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return ok_status();
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      Status parent = create_dir_all(dir.parent_path());
      if (!parent.ok()) return parent;
    }
    if (!CreateDirectoryW(dir.c_str(), nullptr)) {
      DWORD err = GetLastError();
      attrs = GetFileAttributesW(dir.c_str());
      if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return ok_status();
      }
      return failure_of(err);
    }
    return ok_status();
  }

  bool has_metadata(const std::filesystem::path& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
  }

  Result<std::string> read_whole_file(const std::filesystem::path& path) override {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Result<std::string>::failure(last_error().error());
    // A folder opens here too and fails at the read; a device or pipe is refused.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      return Result<std::string>::failure(std::string(kNotARegularFile));
    }
    std::string out;
    char buf[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        Status err = last_error();
        CloseHandle(h);
        return Result<std::string>::failure(err.error());
      }
      if (n == 0) break;
      out.append(buf, n);
    }
    CloseHandle(h);
    return out;
  }

  Result<std::unique_ptr<WritableFile>> open_for_writing(const std::filesystem::path& path,
                                                         const WriteMode& mode) override {
    using R = Result<std::unique_ptr<WritableFile>>;
    // The lock is the sharing mode: while one writer holds the file, no other can open it for
    // writing. It is emptied only after the open, once the link check has passed.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (mode.lock ? 0 : FILE_SHARE_WRITE);
    const DWORD disposition = mode.create ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode.refuse_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h;
    for (;;) {
      h = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, disposition, flags, nullptr);
      if (h != INVALID_HANDLE_VALUE) break;
      if (!mode.lock || GetLastError() != ERROR_SHARING_VIOLATION) return R::failure(last_error().error());
      if (std::chrono::steady_clock::now() >= mode.lock_deadline) return R::failure(std::string(kLockNotTaken));
      Sleep(10);
    }
    auto file = std::make_unique<WindowsWritableFile>(h);
    if (Status fits = opened_as_mode_says(h, mode); !fits.ok()) return R::failure(fits.error());
    if (mode.truncate && !SetEndOfFile(h)) return R::failure(last_error().error());
    return std::unique_ptr<WritableFile>(std::move(file));
  }

  Result<std::optional<ExistingFile>> open_existing(const std::filesystem::path& target,
                                                    const WriteMode& mode) override {
    using R = Result<std::optional<ExistingFile>>;
    // Opened as a write into it would be, so that it fails where that would, but neither
    // created nor emptied.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (mode.refuse_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const DWORD access = GENERIC_WRITE | (mode.truncate ? 0 : GENERIC_READ);
    HANDLE h = CreateFileW(target.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (!mode.create || err != ERROR_FILE_NOT_FOUND) return R::failure(failure_of(err).error());
      return std::optional<ExistingFile>();
    }
    WindowsWritableFile held(h);
    if (Status fits = opened_as_mode_says(h, mode); !fits.ok()) return R::failure(fits.error());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return R::failure(last_error().error());
    // No owner is compared here: the access lists that hold it on Windows are not read.
    ExistingFile found;
    found.regular = GetFileType(h) == FILE_TYPE_DISK;
    found.links = info.nNumberOfLinks;
    if (!mode.truncate) {
      char buf[64 * 1024];
      for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return R::failure(last_error().error());
        if (n == 0) break;
        found.bytes.append(buf, n);
      }
    }
    return std::optional<ExistingFile>(std::move(found));
  }

  Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path, std::optional<unsigned>,
                                                 std::string_view bytes) override {
    using R = Result<std::optional<NewFile>>;
    HANDLE t = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (t == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::optional<NewFile>();
      return R::failure(failure_of(err).error());
    }
    auto file = std::make_unique<WindowsWritableFile>(t);
    Status ready = file->append(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // Writing starts at the file's start, over the bytes it holds.
    LARGE_INTEGER start{};
    if (ready.ok() && !SetFilePointerEx(t, start, nullptr, FILE_BEGIN)) ready = last_error();
    if (!ready.ok()) {
      file.reset();
      DeleteFileW(path.c_str());
      return R::failure(ready.error());
    }
    return std::optional<NewFile>(NewFile{std::move(file), FileOwner{}});
  }

  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return ok_status();
    // A state save renames its temporary file while still holding it without write sharing.
    DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return failure_of(err);
    return rename_by_handle(from, to);
  }

  Status remove_file(const std::filesystem::path& path) override {
    if (!DeleteFileW(path.c_str())) return last_error();
    return ok_status();
  }
};

}  // namespace

void fill_random(std::span<unsigned char> out) {
  std::random_device random;
  for (unsigned char& b : out) b = static_cast<unsigned char>(random());
}

FileEnv& platform_file_env() {
  static WindowsFileEnv env;
  return env;
}

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  auto trampoline = [](LPVOID arg) -> DWORD {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, stack_bytes, trampoline, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    DWORD err = GetLastError();
    return Status::failure("SystemError { code: " + std::to_string(err) + ", message: \"" +
                           os_error_text(static_cast<int>(err)) + "\" }");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return ok_status();
}

}  // namespace velkora
