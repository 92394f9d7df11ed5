#include "core/file_facility.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

#include "core/test_files.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  Json value = "unanswered";
};

class Files : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::fresh_test_dir("velkora-fs-"); }
  void TearDown() override { fs::remove_all(dir_); }

  Answer call(Facility& f, const char* command, Json args) {
    Answer a;
    f.handle(command, std::move(args), Responder([&](bool ok, const Json& v) { a = {ok, v}; }));
    return a;
  }
  std::string read(const fs::path& p) { return test::read_bytes(p); }

  // Writes `bytes` to `path` the way the page does: whole, or in pieces through an open file.
  Answer write_via(FileFacility& f, const std::string& command, const std::string& path, const Json& bytes) {
    if (command == "write_file") return call(f, "write_file", {{"path", path}, {"data", bytes}});
    Answer opened = call(f, "open", {{"path", path}});
    if (!opened.ok) return opened;
    Answer written = call(f, "write", {{"rid", opened.value}, {"data", bytes}});
    call(close_, "close", {{"rid", opened.value}});
    return written;
  }

  fs::path dir_;
  FileScope scope_;
  ResourceTable resources_;
  FileFacility files_{scope_, resources_, platform_file_env()};
  ResourcesFacility close_{resources_};
  test::FaultyFileEnv faulty_;
  FileFacility faulty_files_{scope_, resources_, faulty_};
};

TEST_F(Files, WriteFileWritesOnlyPickedPaths) {
  fs::path picked = dir_ / "QR-Code.png";
  fs::path other = dir_ / "other.png";
  Answer refused = call(files_, "write_file", {{"path", picked.string()}, {"data", {137, 80}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "forbidden path: " + picked.string());
  EXPECT_FALSE(fs::exists(picked));

  scope_.allow_picked_path(picked.string());
  for (int round = 0; round < 2; ++round) {  // a second write of the same pick works too
    Answer ok = call(files_, "write_file", {{"path", picked.string()}, {"data", {137, 80, 0, 255}}});
    EXPECT_TRUE(ok.ok) << ok.value;
    EXPECT_TRUE(ok.value.is_null());
    EXPECT_EQ(read(picked), std::string("\x89P\0\xFF", 4));
  }
  Answer empty = call(files_, "write_file", {{"path", picked.string()}, {"data", Json::array()}});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(picked), 0u);
  EXPECT_FALSE(call(files_, "write_file", {{"path", other.string()}, {"data", {1}}}).ok);
}

TEST_F(Files, ChunkedWriteThroughAnOpenFile) {
  fs::path picked = dir_ / "QR-Codes_clean.zip";
  scope_.allow_picked_path(picked.string());
  Answer opened =
      call(files_, "open",
           {{"path", picked.string()}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(opened.ok) << opened.value;
  Json rid = opened.value;
  EXPECT_EQ(call(files_, "write", {{"rid", rid}, {"data", {80, 75}}}).value, 2);
  EXPECT_EQ(call(files_, "write", {{"rid", rid}, {"data", {3, 4, 5}}}).value, 3);
  EXPECT_TRUE(call(close_, "close", {{"rid", rid}}).ok);
  EXPECT_EQ(read(picked), "PK\x03\x04\x05");
  Answer after = call(files_, "write", {{"rid", rid}, {"data", {1}}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "resource id " + rid.dump() + " is invalid");
}

TEST_F(Files, OnlySoManyFilesAreOpenAtOnce) {
  const fs::path held = dir_ / "held.bin";
  const fs::path next = dir_ / "next.bin";
  scope_.allow_picked_path(held.string());
  scope_.allow_picked_path(next.string());
  struct Case {
    const char* what;
    std::size_t open;    // files held open before
    std::size_t closed;  // of those, closed again
    bool opens;
  };
  const Case cases[] = {
      {"none open", 0, 0, true},
      {"one below the limit", kMaxOpenFiles - 1, 0, true},
      {"at the limit", kMaxOpenFiles, 0, false},
      {"at the limit, one closed", kMaxOpenFiles, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Json> rids;
    for (std::size_t i = 0; i < c.open; ++i) {
      Answer opened = call(files_, "open", {{"path", held.string()}});
      ASSERT_TRUE(opened.ok) << i << ": " << opened.value;
      rids.push_back(opened.value);
    }
    for (std::size_t i = 0; i < c.closed; ++i) ASSERT_TRUE(call(close_, "close", {{"rid", rids[i]}}).ok);
    std::ofstream(next, std::ios::binary) << "keep-me";

    Answer opened = call(files_, "open", {{"path", next.string()}});
    EXPECT_EQ(opened.ok, c.opens) << opened.value;
    if (!c.opens) {
      EXPECT_EQ(opened.value, "failed to open file at path: " + next.string() +
                                  " with error: too many files open at once (at most 64); close one first");
      EXPECT_EQ(read(next), "keep-me") << "a refused open empties nothing";
    }
    // The files held open still write, and a whole-file write holds none.
    if (rids.size() > c.closed) {
      EXPECT_TRUE(call(files_, "write", {{"rid", rids.back()}, {"data", {1}}}).ok);
    }
    EXPECT_TRUE(call(files_, "write_file", {{"path", next.string()}, {"data", {97}}}).ok);
    resources_.close_all();
  }
}

TEST_F(Files, ArgumentAndSystemErrors) {
  fs::path folder = dir_ / "a-folder";
  fs::create_directory(folder);
  scope_.allow_picked_path(folder.string());
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"write_file", Json::object(),
       "invalid args `path` for command `write_file`: command write_file missing required key path"},
      {"write_file",
       {{"path", folder.string()}},
       "invalid args `data` for command `write_file`: command write_file missing required key data"},
      {"write_file",
       {{"path", folder.string()}, {"data", {300}}},
       "invalid args `data` for command `write_file`: byte out of range: 300 is not in 0 to 255"},
      {"write_file",
       {{"path", folder.string()}, {"data", {1}}},
       "failed to open file at path: " + folder.string() + " with error: " + os_error_text(EISDIR)},
      {"open",
       {{"path", folder.string()}, {"options", {{"read", true}}}},
       "failed to open file at path: " + folder.string() +
           " with error: only writing a file from its start is supported"},
      {"write", {{"rid", 99}, {"data", {1}}}, "resource id 99 is invalid"},
      {"write",
       {{"rid", "1"}, {"data", {1}}},
       "invalid args `rid` for command `write`: wrong type: found string \"1\" where a resource id is expected"},
  };
  for (const Case& c : cases) {
    Answer a = call(files_, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, c.error);
  }
  Answer bytes;
  files_.handle("write_file", Bytes{1}, Responder([&](bool ok, const Json& v) { bytes = {ok, v}; }));
  EXPECT_EQ(bytes.value,
            "invalid args `path` for command `write_file`: command write_file expected a value for key path but the "
            "IPC call used a bytes payload");
}

TEST_F(Files, WholeFilesAndPiecesFailWithTheSameWriteText) {
  const fs::path picked = dir_ / "QR-Codes.zip";
  scope_.allow_picked_path(picked.string());
  faulty_.space_left = 0;  // a full disk
  for (const char* command : {"write_file", "open"}) {
    Answer a = write_via(faulty_files_, command, picked.string(), {1, 2, 3});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value,
              "failed to write bytes to file at path: " + picked.string() + " with error: " + os_error_text(ENOSPC))
        << command;
  }
}

// Picked paths that name no regular file: a FIFO would hold the write (and the worker behind
// it) until something reads it, a device takes the bytes and says it wrote them. Each is
// refused at once, whatever stands there, and the next write of a plain file goes through.
TEST_F(Files, APickThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path plain = dir_ / "QR-Code.png";
  scope_.allow_picked_path(plain.string());
  const fs::path pipe = dir_ / "pipe.png";
  const fs::path socket_path = dir_ / "socket.png";
  const fs::path folder = dir_ / "Ordner.png";
  int reader = -1;
  struct Case {
    const char* what;
    fs::path path;
    std::function<void()> make;
    std::string error;
  };
  const std::string not_regular(kNotARegularFile);
  const Case cases[] = {
      {"a FIFO", pipe, [&] { ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0); }, not_regular},
      {"a FIFO that is being read", pipe,
       [&] {
         ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
       },
       not_regular},
      {"a FIFO swapped in after the pick", dir_ / "later.png",
       [&] { faulty_.before_open = [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }; }, not_regular},
      {"a socket", socket_path,
       [&] {
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un at{};
         at.sun_family = AF_UNIX;
         std::strncpy(at.sun_path, socket_path.c_str(), sizeof at.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
         ::close(s);
       },
       not_regular},
      {"/dev/null", "/dev/null", [] {}, not_regular},
      {"/dev/zero", "/dev/zero", [] {}, not_regular},
      {"a folder", folder, [&] { fs::create_directory(folder); }, os_error_text(EISDIR)},
  };
  for (const char* command : {"write_file", "open"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.what);
      faulty_ = test::FaultyFileEnv();
      for (const fs::path& p : {pipe, socket_path, folder, dir_ / "later.png"}) fs::remove(p);
      c.make();
      scope_.allow_picked_path(c.path.string());
      Answer a;
      // A write that waits for a reader fails the case; a reader then lets it end.
      int unstuck = -1;
      test::finishes(
          [&] {
            a = write_via(faulty_files_, command, c.path.string(), {1, 2, 3});
          },
          [&] { unstuck = ::open(c.path.c_str(), O_RDWR | O_NONBLOCK); });
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, open_failed(c.path.string(), c.error));
      for (int fd : {reader, unstuck}) {
        if (fd != -1) ::close(fd);
      }
      reader = -1;
      EXPECT_FALSE(fs::is_regular_file(c.path)) << "a file was made in its place";
      Answer next = write_via(files_, command, plain.string(), {79, 75});
      EXPECT_TRUE(next.ok) << next.value;
      EXPECT_EQ(read(plain), "OK");
    }
  }
}

TEST_F(Files, ShortWritesAreCarriedOnToTheEnd) {
  fs::path picked = dir_ / "QR-Codes.zip";
  scope_.allow_picked_path(picked.string());
  faulty_.write_limit = 3;
  for (const char* command : {"write_file", "open"}) {
    Answer a = write_via(faulty_files_, command, picked.string(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_TRUE(a.ok) << command << ": " << a.value;
    EXPECT_EQ(read(picked), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A") << command;
  }
}

TEST_F(Files, OpenHonoursCreateAndTruncate) {
  const fs::path picked = dir_ / "out.bin";
  scope_.allow_picked_path(picked.string());
  struct Case {
    const char* what;
    Json options;  // null: no options at all
    bool exists;   // the file holds "keep-me" before the open
    std::string error;
    std::string after;  // the file's bytes after "ab" was written, or "-" for no file
  };
  const std::string missing =
      "failed to open file at path: " + picked.string() + " with error: " + os_error_text(ENOENT);
  const Case cases[] = {
      {"no options", nullptr, true, "", "ab"},
      {"create and truncate", {{"write", true}, {"create", true}, {"truncate", true}}, true, "", "ab"},
      {"truncate false", {{"write", true}, {"truncate", false}}, true, "", "abep-me"},
      {"create false, file missing", {{"write", true}, {"create", false}}, false, missing, "-"},
      {"create false, file there", {{"write", true}, {"create", false}}, true, "", "ab"},
      {"create missing, file missing", {{"write", true}}, false, "", "ab"},
      {"create not a boolean",
       {{"create", "no"}},
       true,
       "invalid args `create` for command `open`: wrong type: found string \"no\" where a boolean is expected",
       "keep-me"},
  };
  for (const Case& c : cases) {
    fs::remove(picked);
    if (c.exists) std::ofstream(picked, std::ios::binary) << "keep-me";
    Json args = {{"path", picked.string()}};
    if (!c.options.is_null()) args["options"] = c.options;
    Answer opened = call(files_, "open", args);
    if (!c.error.empty()) {
      EXPECT_FALSE(opened.ok) << c.what;
      EXPECT_EQ(opened.value, c.error) << c.what;
    } else {
      ASSERT_TRUE(opened.ok) << c.what << ": " << opened.value;
      EXPECT_TRUE(call(files_, "write", {{"rid", opened.value}, {"data", {97, 98}}}).ok) << c.what;
      call(close_, "close", {{"rid", opened.value}});
    }
    EXPECT_EQ(fs::exists(picked) ? read(picked) : "-", c.after) << c.what;
  }
}

// Another process swaps the picked file for a link after the scope has passed the path.
TEST_F(Files, ALinkPlantedAfterTheCheckIsNotFollowed) {
  const fs::path secret = dir_ / "secret.txt";
  const fs::path picked = dir_ / "QR-Code.png";
  std::ofstream(secret) << "keep";
  scope_.allow_picked_path(picked.string());
  faulty_.before_open = [&](const fs::path& p) {
    fs::remove(p);
    fs::create_symlink(secret, p);
  };
  for (const char* command : {"write_file", "open"}) {
    fs::remove(picked);
    Answer a = write_via(faulty_files_, command, picked.string(), {1, 2});
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.value, "failed to open file at path: " + picked.string() + " with error: " + os_error_text(ELOOP))
        << command;
    EXPECT_EQ(read(secret), "keep") << command;
  }
}

// The names in `dir`, sorted: a temporary file left behind shows up here.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file written in pieces appears under the picked name only when the page closes it; until
// then the name holds what it held before (or nothing), and the pieces lie in a file of their
// own beside it.
TEST_F(Files, PiecesReachThePickedNameOnlyWhenTheFileIsClosed) {
  const fs::path picked = dir_ / "QR-Codes_clean.zip";
  scope_.allow_picked_path(picked.string());
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new file");
    if (existed) std::ofstream(picked, std::ios::binary) << "old archive";
    Answer opened = call(files_, "open", {{"path", picked.string()}});
    ASSERT_TRUE(opened.ok) << opened.value;
    for (int piece = 0; piece < 3; ++piece) {
      ASSERT_TRUE(call(files_, "write", {{"rid", opened.value}, {"data", {80, 75}}}).ok);
      EXPECT_EQ(fs::exists(picked) ? read(picked) : "-", existed ? "old archive" : "-");
    }
    ASSERT_EQ(names_in(dir_).size(), existed ? 2u : 1u) << "the pieces lie beside the picked name";
    Answer closed = call(close_, "close", {{"rid", opened.value}});
    EXPECT_TRUE(closed.ok) << closed.value;
    EXPECT_EQ(read(picked), "PKPKPK");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{picked.filename().string()});
  }
}

// Whole files and pieces give the picked name the permissions a plain write gives it: a new
// file those that the umask leaves of 0666, an existing one its own.
TEST_F(Files, TheWrittenFileHasThePermissionsOfAnInPlaceWrite) {
  const fs::path picked = dir_ / "QR-Code.svg";
  scope_.allow_picked_path(picked.string());
  struct Case {
    const char* what;
    mode_t umask;
    std::optional<mode_t> existing;  // the file's permissions before, nothing: no file
    mode_t expected;
  };
  const Case cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},   {"new, umask 077", 077, std::nullopt, 0600},
      {"new, umask 002", 002, std::nullopt, 0664},   {"existing 0600, umask 022", 022, 0600, 0600},
      {"existing 0755, umask 077", 077, 0755, 0755}, {"existing 0666, umask 022", 022, 0666, 0666},
  };
  const mode_t before = ::umask(022);
  for (const char* command : {"write_file", "open"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.what);
      fs::remove(picked);
      if (c.existing) {
        std::ofstream(picked, std::ios::binary) << "old";
        ASSERT_EQ(::chmod(picked.c_str(), *c.existing), 0);
      }
      ::umask(c.umask);
      Answer a = write_via(files_, command, picked.string(), {60, 115});
      ::umask(022);
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(read(picked), "<s");
      struct stat st;
      ASSERT_EQ(::stat(picked.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(names_in(dir_), std::vector<std::string>{picked.filename().string()});
    }
  }
  ::umask(before);
}

// A write that fails (the disk full after the first piece, a sync or a rename that fails)
// leaves the picked name as it was, and nothing beside it. The close of a file whose write
// failed says so again instead of putting the part written in place.
TEST_F(Files, AFailedWriteLeavesThePickedNameAsItWas) {
  const fs::path picked = dir_ / "QR-Codes.zip";
  scope_.allow_picked_path(picked.string());
  struct Case {
    const char* what;
    std::function<void(test::FaultyFileEnv&)> fault;
    std::string error;  // of the write or the close, whichever fails
  };
  const Case cases[] = {
      {"disk full after the first piece", [](test::FaultyFileEnv& f) { f.space_left = 3; }, os_error_text(ENOSPC)},
      {"the sync fails", [](test::FaultyFileEnv& f) { f.fail_sync = true; }, os_error_text(EIO)},
      {"the rename fails", [](test::FaultyFileEnv& f) { f.fail_rename = true; }, os_error_text(EIO)},
  };
  for (const bool existed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", replacing a file" : ", a new file"));
      fs::remove(picked);
      if (existed) std::ofstream(picked, std::ios::binary) << "old archive";
      const std::vector<std::string> before = names_in(dir_);
      faulty_ = test::FaultyFileEnv();
      c.fault(faulty_);
      const std::string failed = write_failed(picked.string(), c.error);

      Answer whole = call(faulty_files_, "write_file", {{"path", picked.string()}, {"data", {1, 2, 3, 4, 5, 6}}});
      EXPECT_FALSE(whole.ok);
      EXPECT_EQ(whole.value, failed);
      EXPECT_EQ(names_in(dir_), before);

      faulty_ = test::FaultyFileEnv();  // the room that the whole file took is free again
      c.fault(faulty_);
      Answer opened = call(faulty_files_, "open", {{"path", picked.string()}});
      ASSERT_TRUE(opened.ok) << opened.value;
      Answer first = call(faulty_files_, "write", {{"rid", opened.value}, {"data", {1, 2, 3}}});
      EXPECT_TRUE(first.ok) << first.value;
      Answer second = call(faulty_files_, "write", {{"rid", opened.value}, {"data", {4, 5, 6}}});
      Answer closed = call(close_, "close", {{"rid", opened.value}});
      EXPECT_FALSE(second.ok && closed.ok);
      EXPECT_EQ(second.ok ? closed.value : second.value, failed);
      if (!second.ok) {
        EXPECT_FALSE(closed.ok) << "a close after a failed write puts nothing in place";
        EXPECT_EQ(closed.value, failed);
      }
      EXPECT_EQ(names_in(dir_), before);
      EXPECT_EQ(fs::exists(picked) ? read(picked) : "-", existed ? "old archive" : "-");
      EXPECT_EQ(resources_.size(), 0u);
    }
  }
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// A write puts a new file under the picked name only where that file is the same one to the
// user: the old one was ours (owner and group as a new file gets them), had no second name,
// and the new one takes its permissions without setuid, setgid or sticky bits. Anywhere else
// the file itself is written, as an editor writes it: same inode, owner and names.
TEST_F(Files, AFileIsReplacedOnlyWhereTheNewOneIsTheSameFileToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner takes root";
  const fs::path picked = dir_ / "own.png";
  const fs::path second = dir_ / "second-name.png";
  scope_.allow_picked_path(picked.string());
  struct Case {
    const char* what;
    std::function<void()> make;  // after "old" is written to the picked name
    bool replaced;
    mode_t mode;  // of the picked name after the write
  };
  const Case cases[] = {
      {"ours, one name", [] {}, true, 0644},
      {"ours with setuid, setgid and sticky bits", [&] { ASSERT_EQ(::chmod(picked.c_str(), 07755), 0); }, true, 0755},
      {"ours with setgid, no group execute", [&] { ASSERT_EQ(::chmod(picked.c_str(), 02666), 0); }, true, 0666},
      {"another owner", [&] { ASSERT_EQ(::chown(picked.c_str(), 65534, 0), 0); }, false, 0644},
      {"another group", [&] { ASSERT_EQ(::chown(picked.c_str(), 0, 65534), 0); }, false, 0644},
      {"a second name", [&] { fs::create_hard_link(picked, second); }, false, 0644},
      {"another owner, setgid and a second name",
       [&] {
         ASSERT_EQ(::chown(picked.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(picked.c_str(), 02666), 0);
         fs::create_hard_link(picked, second);
       },
       false, 02666},
  };
  for (const char* command : {"write_file", "open"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.what);
      fs::remove(picked);
      fs::remove(second);
      std::ofstream(picked, std::ios::binary) << "old";
      ASSERT_EQ(::chmod(picked.c_str(), 0644), 0);
      c.make();
      const struct stat before = stat_of(picked);
      const std::vector<std::string> names = names_in(dir_);

      Answer a = write_via(files_, command, picked.string(), {110, 101, 119});
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(read(picked), "new");
      const struct stat after = stat_of(picked);
      EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
      if (before.st_nlink > 1) {
        EXPECT_EQ(read(second), "new");
      }
      EXPECT_EQ(names_in(dir_), names) << "nothing is left beside it";
    }
  }
}

// Where no new file can be made beside the picked one, the file itself is written, as it was
// before there was a new file beside it. A name that is taken is passed over for a fresh one,
// and a file there is never written.
TEST_F(Files, WhereNoNewFileCanBeMadeBesideItThePickedFileIsWrittenInPlace) {
  const fs::path picked = dir_ / "f.png";
  scope_.allow_picked_path(picked.string());
  std::vector<fs::path> tried;
  const auto take = [&](std::size_t how_many) {
    return [&tried, how_many](const fs::path& p) {
      tried.push_back(p);
      if (tried.size() <= how_many) std::ofstream(p, std::ios::binary) << "someone else's";
    };
  };
  struct Case {
    const char* what;
    std::function<void(test::FaultyFileEnv&)> fault;
    bool in_place;
  };
  const Case cases[] = {
      {"the folder takes no new files", [](test::FaultyFileEnv& f) { f.create_error = EACCES; }, true},
      {"no inode left", [](test::FaultyFileEnv& f) { f.create_error = ENOSPC; }, true},
      {"the first name drawn is taken", [&](test::FaultyFileEnv& f) { f.before_create = take(1); }, false},
      {"every name drawn is taken", [&](test::FaultyFileEnv& f) { f.before_create = take(SIZE_MAX); }, true},
  };
  for (const char* command : {"write_file", "open"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + ", " + c.what);
      fs::remove(picked);
      std::ofstream(picked, std::ios::binary) << "old";
      const std::vector<std::string> before = names_in(dir_);
      const ino_t inode = stat_of(picked).st_ino;
      tried.clear();
      faulty_ = test::FaultyFileEnv();
      c.fault(faulty_);

      Answer a = write_via(faulty_files_, command, picked.string(), {110, 101, 119});
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(read(picked), "new");
      EXPECT_EQ(stat_of(picked).st_ino == inode, c.in_place);
      for (const fs::path& p : tried) {
        if (!fs::exists(p)) continue;
        EXPECT_EQ(read(p), "someone else's");
        fs::remove(p);
      }
      EXPECT_EQ(std::set<fs::path>(tried.begin(), tried.end()).size(), tried.size()) << "each try draws a new name";
      EXPECT_EQ(names_in(dir_), before);
    }
  }
}

// A write that the host refuses for its arguments, and a close that the page asks to discard
// after a failure of its own, both end the file unfinished: the picked name keeps what it held
// and nothing is left beside it.
TEST_F(Files, AFileEndedAfterARefusedWriteOrADiscardKeepsThePickedNameAsItWas) {
  const fs::path picked = dir_ / "QR-Codes.zip";
  scope_.allow_picked_path(picked.string());
  struct Case {
    const char* what;
    Json failing;  // the arguments of the second write, null: no second write
    Json close;    // the arguments of the close besides the id
    bool closes;   // the close answers without an error
  };
  const Case cases[] = {
      {"a byte out of range", {{"data", {300}}}, Json::object(), false},
      {"no data", Json::object(), Json::object(), false},
      {"data that is not bytes", {{"data", "PK"}}, Json::object(), false},
      {"a refused write, then a discard", {{"data", {300}}}, {{"discard", true}}, true},
      {"a discard after good writes", nullptr, {{"discard", true}}, true},
  };
  for (const bool existed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existed ? ", replacing a file" : ", a new file"));
      fs::remove(picked);
      if (existed) std::ofstream(picked, std::ios::binary) << "old archive";
      const std::vector<std::string> before = names_in(dir_);
      Answer opened = call(files_, "open", {{"path", picked.string()}});
      ASSERT_TRUE(opened.ok) << opened.value;
      EXPECT_TRUE(call(files_, "write", {{"rid", opened.value}, {"data", {80, 75}}}).ok);
      if (!c.failing.is_null()) {
        Json args = c.failing;
        args["rid"] = opened.value;
        EXPECT_FALSE(call(files_, "write", args).ok);
        EXPECT_FALSE(call(files_, "write", {{"rid", opened.value}, {"data", {3, 4}}}).ok)
            << "a file whose write was refused takes no more pieces";
      }
      Json close = c.close;
      close["rid"] = opened.value;
      Answer closed = call(close_, "close", close);
      EXPECT_EQ(closed.ok, c.closes) << closed.value;
      EXPECT_EQ(names_in(dir_), before);
      EXPECT_EQ(fs::exists(picked) ? read(picked) : "-", existed ? "old archive" : "-");
      EXPECT_EQ(resources_.size(), 0u);
    }
  }
}

// Each file gets a name beside the picked one that cannot be told from the names before it:
// one blocked in advance at the next name would fail the write.
TEST_F(Files, TheNamesBesideThePickedFileShareNothingButTheirFixedParts) {
  const fs::path picked = dir_ / "QR-Codes.zip";
  scope_.allow_picked_path(picked.string());
  std::vector<Json> rids;
  for (int i = 0; i < 8; ++i) {
    Answer opened = call(files_, "open", {{"path", picked.string()}});
    ASSERT_TRUE(opened.ok) << opened.value;
    rids.push_back(opened.value);
  }
  const std::vector<std::string> names = names_in(dir_);
  ASSERT_EQ(names.size(), rids.size());
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      const std::string &a = names[i], &b = names[j];
      std::size_t front = 0, back = 0;
      while (front < std::min(a.size(), b.size()) && a[front] == b[front]) ++front;
      while (back < std::min(a.size(), b.size()) - front && a[a.size() - 1 - back] == b[b.size() - 1 - back]) ++back;
      // 24 hexadecimal digits: 96 bits that a blocker would have to guess.
      EXPECT_GE(a.size() - front - back, 24u) << a << " and " << b;
    }
  }
  for (const Json& rid : rids) call(close_, "close", {{"rid", rid}, {"discard", true}});
}

}  // namespace
}  // namespace velkora
