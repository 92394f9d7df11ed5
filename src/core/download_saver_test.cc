/*
 * Tests the download path. download_dialog_options proposes the name and a filter. DownloadSaver
 * asks a dialog backend for a path, then writes the bytes on a worker through a FileEnv. Its
 * callback answers with the picked path, nothing on a cancel, or an error text. The fixture
 * answers the dialog with a canned pick and puts faults in through FaultyFileEnv, so each test
 * sets up one case, calls save, then checks the answer and the files on disk.
 */
#include "core/download_saver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/facility_worker.h"
#include "core/file_facility.h"
#include "core/test_files.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

// Each case expects one filter named by the uppercased last extension and listing it in lowercase,
// e.g. "Bild.PnG" gives "PNG" with "png" and "Archiv.tar.gz" only "GZ"; a name with no dot, or
// ending in one, gets none.
TEST(DownloadDialog, ProposesTheNameWithOneFilterFromItsExtension) {
  struct Case {
    const char* name;
    std::vector<FileFilter> filters;
  };
  const Case cases[] = {
      {"Vorlage-Serienerstellung.csv", {{"CSV", {"csv"}}}},
      {"Archiv.tar.gz", {{"GZ", {"gz"}}}},
      {"Bild.PnG", {{"PNG", {"png"}}}},
      {"LIESMICH", {}},
      {"ende.", {}},
  };
  for (const Case& c : cases) {
    SaveDialogOptions o = download_dialog_options(c.name);
    EXPECT_EQ(o.title, "Datei speichern") << c.name;
    EXPECT_EQ(o.default_path, c.name);
    ASSERT_EQ(o.filters.size(), c.filters.size()) << c.name;
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(o.filters[i].name, c.filters[i].name) << c.name;
      EXPECT_EQ(o.filters[i].extensions, c.filters[i].extensions) << c.name;
    }
  }
}

// Answers the save dialog with `answer` and records what it was asked.
class PickingDialogs final : public DialogBackend {
 public:
  std::optional<std::string> answer;
  SaveDialogOptions asked;
  // Records the options and answers at once on the calling thread; with answer unset that is
  // nullopt, which the saver takes as a cancel.
  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    asked = o;
    done(answer);
  }
  void open(const OpenDialogOptions&, std::function<void(std::vector<std::string>)>) override {}
  void message(const MessageDialogOptions&, std::function<void()>) override {}
  void close_shown() override {}
};

class SavingDownloads : public ::testing::Test {
 protected:
  using Answer = Result<std::optional<std::string>>;
  // A nullopt pick leaves the answer unset, so the dialog cancels.
  Answer save(std::optional<fs::path> pick, std::string bytes) {
    if (pick) dialogs_.answer = pick->string();
    // Shared because the callback is kept in a std::function, which must be copyable, and a
    // promise is move-only.
    auto answered = std::make_shared<std::promise<Answer>>();
    saver_.save("Vorlage-Serienerstellung.csv", std::move(bytes), [answered](Answer r) { answered->set_value(r); });
    std::future<Answer> answer = answered->get_future();
    // A bounded wait turns a callback that never comes into a failed test instead of a hung run.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "not answered after ten seconds";
      return Answer::failure("not answered");
    }
    return answer.get();
  }

  fs::path dir_ = test::fresh_test_dir("velkora-download-");
  PickingDialogs dialogs_;
  FileScope scope_;
  test::FaultyFileEnv files_;
  // Declared after files_ and before saver_, so at teardown the worker's destructor runs the
  // remaining queued jobs and joins while files_ still exists.
  FacilityWorker worker_;
  DownloadSaver saver_{dialogs_, scope_, files_, [this](std::function<void()> job) { worker_.post(std::move(job)); }};
};

TEST_F(SavingDownloads, WritesTheBytesAtThePickedPathReplacingWhatWasThere) {
  fs::path target = dir_ / "Tabelle.csv";
  // Longer than the download, so the byte check fails if the write leaves a tail behind.
  std::ofstream(target) << "an older and much longer file than the download";
  // The explicit length 16 keeps the NUL; the const char* constructor would stop at it after 11
  // bytes.
  const std::string bytes("Name;URL\r\nA\0B;x\n", 16);
  auto r = save(target, bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), target.string());
  EXPECT_EQ(test::read_bytes(target), bytes);
  EXPECT_EQ(dialogs_.asked.default_path, "Vorlage-Serienerstellung.csv");
}

// A download takes the page's roads: where no new file can stand in for the one picked, that
// file itself is written, and stays the file its other names and owner know.
TEST_F(SavingDownloads, WhereNoNewFileCanStandInThePickedFileIsWrittenInPlace) {
  const fs::path target = dir_ / "Tabelle.csv";
  const fs::path second = dir_ / "zweiter-Name.csv";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"the folder takes no new files", [&] { files_.create_error = EACCES; }},
      {"a second name", [&] { fs::create_hard_link(target, second); }},
  };
  // Each pass removes the previous hard link, rewrites the target and resets the faults, so the
  // first case's EACCES does not reach the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(second);
    std::ofstream(target) << "old";
    files_ = test::FaultyFileEnv();
    c.make();
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    auto r = save(target, "Name;URL\n");
    ASSERT_TRUE(r.ok()) << r.error();
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // An unchanged inode and link count show the file was written in place, not replaced by a
    // renamed new file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(test::read_bytes(target), "Name;URL\n");
    if (fs::exists(second)) {
      EXPECT_EQ(test::read_bytes(second), "Name;URL\n");
    }
  }
}

TEST_F(SavingDownloads, CancelWritesNothingAndLeavesTheScopeEmpty) {
  auto r = save(std::nullopt, "Name;URL\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir_));
  // The default name was never granted, so a cancelled dialog gives the page no write access.
  EXPECT_FALSE(scope_.check_file_path((dir_ / "Vorlage-Serienerstellung.csv").string()));
}

// The dialog answers on the window's main thread, which must never wait for a file.
TEST_F(SavingDownloads, TheFileIsOpenedAndWrittenOnTheFileWorker) {
  std::thread::id opened_on;
  files_.before_open = [&](const fs::path&) { opened_on = std::this_thread::get_id(); };
  ASSERT_TRUE(save(dir_ / "Tabelle.csv", "Name;URL\n").ok());
  // A default id would mean the open never ran.
  EXPECT_NE(opened_on, std::thread::id());
  EXPECT_NE(opened_on, std::this_thread::get_id());
}

// As for the page's own writes: a FIFO picked, or put there after the pick, and a device are
// refused without waiting, and the next download is written.
TEST_F(SavingDownloads, APickThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path pipe = dir_ / "pipe.csv";
  const fs::path later = dir_ / "later.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    fs::path pick;
    bool swap_in_fifo;
  };
  // An existing FIFO, a path that turns into a FIFO just before it is opened, and a device.
  for (const Case& c : {Case{pipe, false}, Case{later, true}, Case{"/dev/null", false}}) {
    SCOPED_TRACE(c.pick.string());
    files_ = test::FaultyFileEnv();
    if (c.swap_in_fifo) files_.before_open = [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); };
    Answer r = Answer::failure("");
    int unstuck = -1;
    // The second job opens the pick read-write without blocking, which lets a save stuck opening
    // the FIFO go on.
    test::finishes([&] { r = save(c.pick, "Name;URL\n"); },
                   [&] { unstuck = ::open(c.pick.c_str(), O_RDWR | O_NONBLOCK); });
    if (unstuck != -1) ::close(unstuck);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), open_failed(c.pick.string(), kNotARegularFile));
    // A plain download after each refusal must still be written, so the refused one holds nothing
    // up.
    files_ = test::FaultyFileEnv();
    const fs::path plain = dir_ / "Tabelle.csv";
    auto next = save(plain, "Name;URL\n");
    EXPECT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(test::read_bytes(plain), "Name;URL\n");
  }
}

TEST_F(SavingDownloads, AFolderPickedAsTheFileFailsWithTheFileFacilitysText) {
  fs::path folder = dir_ / "Ordner";
  fs::create_directory(folder);
  auto r = save(folder, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("failed to open file at path: " + folder.string() + " with error: ")) << r.error();
}

// A download that cannot be written whole (the disk full halfway, a failed sync) leaves the
// picked file as it was and nothing beside it.
TEST_F(SavingDownloads, AFailedDownloadLeavesThePickedFileAsItWas) {
  const fs::path target = dir_ / "Tabelle.csv";
  for (const bool sync_fails : {false, true}) {
    SCOPED_TRACE(sync_fails ? "the sync fails" : "the disk full halfway");
    std::ofstream(target) << "Name;URL\nalt;x\n";
    files_ = test::FaultyFileEnv();
    if (sync_fails) {
      files_.fail_sync = true;
    } else {
      // Four bytes fit, then the next write fails with ENOSPC partway through.
      files_.space_left = 4;
    }
    auto r = save(target, "Name;URL\nneu;y\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), write_failed(target.string(), os_error_text(sync_fails ? EIO : ENOSPC)));
    EXPECT_EQ(test::read_bytes(target), "Name;URL\nalt;x\n");
    // One entry left: no new file remains beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace velkora
