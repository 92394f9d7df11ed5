#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/platform.h"

namespace velkora {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::filesystem::path> user_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share";
  return std::nullopt;
}

namespace {

Status errno_failure() { return Status::failure(os_error_text(errno)); }

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { ::close(fd_); }  // also ends a lock taken on the file

  Result<std::size_t> write_some(std::span<const unsigned char> bytes) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Result<std::size_t>::failure(os_error_text(errno));
      return static_cast<std::size_t>(n);
    }
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return errno_failure();
    return ok_status();
  }

 private:
  int fd_;
};

// Takes the lock of `fd`, opened at `path`, and answers whether `path` still names that file:
// the writer we waited for may have renamed it away before letting go. Polled, so that a
// writer that never lets go costs no more than the wait until `deadline`.
Result<bool> lock_if_still_named(int fd, const std::filesystem::path& path,
                                 std::chrono::steady_clock::time_point deadline) {
  constexpr std::chrono::milliseconds kPoll{10};
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Result<bool>::failure(os_error_text(errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Result<bool>::failure(std::string(kLockNotTaken));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }
  struct stat held, named;
  if (::fstat(fd, &held) != 0) return Result<bool>::failure(os_error_text(errno));
  if (::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Clears O_NONBLOCK of `fd` once it is known to be a regular file; false with errno set, or
// with errno 0 when it is something else.
bool regular_and_blocking(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = 0;
    return false;
  }
  int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Appends what is left to read of `fd` to `out`.
Status read_to_end(int fd, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::failure(os_error_text(errno));
    if (n == 0) return ok_status();
    out.append(buf, static_cast<size_t>(n));
  }
}

// The bytes of the regular file at `path`, read only when it is the file `held` describes:
// never through a link or another file put in its place since.
Result<std::string> bytes_of(const std::filesystem::path& path, const struct stat& held) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Result<std::string>::failure(os_error_text(errno));
  struct stat st;
  std::string out;
  bool same = ::fstat(fd, &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
  if (!same) {
    ::close(fd);
    return Result<std::string>::failure(os_error_text(ESTALE));
  }
  Status read = read_to_end(fd, out);
  ::close(fd);
  if (!read.ok()) return Result<std::string>::failure(read.error());
  return out;
}

class PosixFileEnv final : public FileEnv {
 public:
  Status create_dir_all(const std::filesystem::path& dir) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Status::failure(os_error_text(ec.value()));
    return ok_status();
  }

  bool has_metadata(const std::filesystem::path& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  Result<std::string> read_whole_file(const std::filesystem::path& path) override {
    // Opened without waiting: a FIFO would hold the open until someone writes to it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Result<std::string>::failure(os_error_text(errno));
    struct stat st;
    // A folder is left to fail at the read, as the system words it.
    if (::fstat(fd, &st) != 0 || !(S_ISDIR(st.st_mode) || regular_and_blocking(fd))) {
      int err = errno;
      ::close(fd);
      return Result<std::string>::failure(err != 0 ? os_error_text(err) : std::string(kNotARegularFile));
    }
    std::string out;
    // Sized once: the state file may be megabytes, read at every start.
    if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    Status read = read_to_end(fd, out);
    ::close(fd);
    if (!read.ok()) return Result<std::string>::failure(read.error());
    return out;
  }

  Result<std::unique_ptr<WritableFile>> open_for_writing(const std::filesystem::path& path,
                                                         const WriteMode& mode) override {
    using R = Result<std::unique_ptr<WritableFile>>;
    int flags = O_WRONLY | O_CLOEXEC;
    if (mode.create) flags |= O_CREAT;
    // A locked file is emptied only once it is ours; emptying it at the open would cut
    // into the text that the lock holder is writing.
    if (mode.truncate && !mode.lock) flags |= O_TRUNC;
    if (mode.refuse_link) flags |= O_NOFOLLOW;
    // A FIFO's open would wait for its reader; without waiting it fails with ENXIO instead.
    if (mode.regular_only) flags |= O_NONBLOCK;
    for (;;) {
      int fd = ::open(path.c_str(), flags, 0666);
      if (fd < 0 && mode.regular_only && errno == ENXIO) return R::failure(std::string(kNotARegularFile));
      if (fd < 0) return R::failure(os_error_text(errno));
      auto file = std::make_unique<PosixWritableFile>(fd);
      if (mode.regular_only && !regular_and_blocking(fd)) {
        return R::failure(errno != 0 ? os_error_text(errno) : std::string(kNotARegularFile));
      }
      if (!mode.lock) return std::unique_ptr<WritableFile>(std::move(file));
      Result<bool> locked = lock_if_still_named(fd, path, mode.lock_deadline);
      if (!locked.ok()) return R::failure(locked.error());
      if (!locked.value()) continue;  // open the file that the name now stands for
      if (mode.truncate && ::ftruncate(fd, 0) != 0) return R::failure(os_error_text(errno));
      return std::unique_ptr<WritableFile>(std::move(file));
    }
  }

  Result<std::optional<ExistingFile>> open_existing(const std::filesystem::path& target,
                                                    const WriteMode& mode) override {
    using R = Result<std::optional<ExistingFile>>;
    // Opened as a write into it would be, so that it fails where that would, but without
    // O_CREAT and O_TRUNC.
    int flags = O_WRONLY | O_CLOEXEC;
    if (mode.refuse_link) flags |= O_NOFOLLOW;
    if (mode.regular_only) flags |= O_NONBLOCK;
    int fd = ::open(target.c_str(), flags);
    if (fd < 0) {
      if (mode.regular_only && errno == ENXIO) return R::failure(std::string(kNotARegularFile));
      if (errno != ENOENT || !mode.create) return R::failure(os_error_text(errno));
      return std::optional<ExistingFile>();
    }
    PosixWritableFile held(fd);
    if (mode.regular_only && !regular_and_blocking(fd)) {
      return R::failure(errno != 0 ? os_error_text(errno) : std::string(kNotARegularFile));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return R::failure(os_error_text(errno));
    ExistingFile found;
    found.regular = S_ISREG(st.st_mode);
    found.links = st.st_nlink;
    found.owner = FileOwner{static_cast<long long>(st.st_uid), static_cast<long long>(st.st_gid)};
    found.mode = st.st_mode & 07777;
    if (!mode.truncate) {
      Result<std::string> old = bytes_of(target, st);
      if (!old.ok()) return R::failure(old.error());
      found.bytes = std::move(old).value();
    }
    return std::optional<ExistingFile>(std::move(found));
  }

  Result<std::optional<NewFile>> create_new_file(const std::filesystem::path& path, std::optional<unsigned> mode,
                                                 std::string_view bytes) override {
    using R = Result<std::optional<NewFile>>;
    // O_EXCL: never a file or link that is there already.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, mode ? 0600 : 0666);
    if (fd < 0 && errno == EEXIST) return std::optional<NewFile>();
    if (fd < 0) return R::failure(os_error_text(errno));
    auto file = std::make_unique<PosixWritableFile>(fd);
    struct stat st;
    // Set after the create, which the umask would cut.
    Status ready = mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0 ? errno_failure() : ok_status();
    if (ready.ok() && ::fstat(fd, &st) != 0) ready = errno_failure();
    if (ready.ok() && !bytes.empty()) {
      ready = file->append(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
      // Writing starts at the file's start, over the bytes it holds.
      if (ready.ok() && ::lseek(fd, 0, SEEK_SET) != 0) ready = errno_failure();
    }
    if (!ready.ok()) {
      file.reset();
      ::unlink(path.c_str());
      return R::failure(ready.error());
    }
    FileOwner owner{static_cast<long long>(st.st_uid), static_cast<long long>(st.st_gid)};
    return std::optional<NewFile>(NewFile{std::move(file), owner});
  }

  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure();
    return ok_status();
  }

  Status remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return errno_failure();
    return ok_status();
  }
};

}  // namespace

void fill_random(std::span<unsigned char> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Only a kernel without the call gets here; the library's source reads the same pool.
      std::random_device random;
      for (unsigned char& b : out) b = static_cast<unsigned char>(random());
      return;
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
}

FileEnv& platform_file_env() {
  static PosixFileEnv env;
  return env;
}

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return Status::failure("SystemError { code: " + std::to_string(rc) + ", message: \"" + std::strerror(rc) + "\" }");
  }
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace velkora
