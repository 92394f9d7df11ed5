#include "core/download_saver.h"

#include <gtest/gtest.h>

#include "core/test_files.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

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
  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    asked = o;
    done(answer);
  }
  void open(const OpenDialogOptions&, std::function<void(std::vector<std::string>)>) override {}
  void message(const MessageDialogOptions&, std::function<void()>) override {}
};

class SavingDownloads : public ::testing::Test {
 protected:
  Result<std::optional<std::string>> save(std::optional<fs::path> pick, std::string bytes) {
    if (pick) dialogs_.answer = pick->string();
    Result<std::optional<std::string>> out = Result<std::optional<std::string>>::failure("not answered");
    saver_.save("Vorlage-Serienerstellung.csv", std::move(bytes), [&](auto r) { out = std::move(r); });
    return out;
  }

  fs::path dir_ = test::fresh_test_dir("velkora-download-");
  PickingDialogs dialogs_;
  FileScope scope_;
  DownloadSaver saver_{dialogs_, scope_, platform_file_env()};
};

TEST_F(SavingDownloads, WritesTheBytesAtThePickedPathReplacingWhatWasThere) {
  fs::path target = dir_ / "Tabelle.csv";
  std::ofstream(target) << "an older and much longer file than the download";
  const std::string bytes("Name;URL\r\nA\0B;x\n", 16);
  auto r = save(target, bytes);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), target.string());
  EXPECT_EQ(test::read_bytes(target), bytes);
  EXPECT_EQ(dialogs_.asked.default_path, "Vorlage-Serienerstellung.csv");
}

TEST_F(SavingDownloads, CancelWritesNothingAndLeavesTheScopeEmpty) {
  auto r = save(std::nullopt, "Name;URL\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(scope_.check_file_path((dir_ / "Vorlage-Serienerstellung.csv").string()));
}

TEST_F(SavingDownloads, AFolderPickedAsTheFileFailsWithTheFileFacilitysText) {
  fs::path folder = dir_ / "Ordner";
  fs::create_directory(folder);
  auto r = save(folder, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("failed to open file at path: " + folder.string() + " with error: ")) << r.error();
}

}  // namespace
}  // namespace velkora
