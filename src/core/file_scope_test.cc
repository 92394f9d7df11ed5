#include "core/file_scope.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/utf8.h"

namespace velkora {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test: root/secret.txt (never picked), root/deep/inner/ and the
// symbolic link root/hop -> deep/inner.
class FileScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velkora-scope-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = fs::canonical(tmpl);
    fs::create_directories(root_ / "deep" / "inner");
    fs::create_directory_symlink(root_ / "deep" / "inner", root_ / "hop");
    write(root_ / "secret.txt", "keep");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string at(const std::string& relative) const { return (root_ / relative).string(); }
  static std::string forbidden(const std::string& path) { return "forbidden path: " + path; }

  fs::path root_;
};

TEST_F(FileScopeTest, APickedPathCanBeWrittenAgainAndAgain) {
  FileScope scope;
  const std::string picked = at("QR-Code.png");  // a save dialog's new file
  scope.allow_picked_path(picked);
  for (const std::string bytes : {"first", "second"}) {
    const PathCheck check = scope.check_file_path(picked);
    ASSERT_TRUE(check) << check.error;
    EXPECT_EQ(*check.path, picked);
    write(*check.path, bytes);
  }
  std::ifstream in(picked);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
}

TEST_F(FileScopeTest, RefusesEveryPathThatNamesAnotherFile) {
  FileScope scope;
  scope.allow_picked_path(at("Report.png"));
  fs::create_symlink(root_ / "secret.txt", root_ / "link.png");
  const std::string refused[] = {
      at("secret.txt"),
      at("report.png"),  // letter case names another file here
      at("REPORT.PNG"),
      at("Report.png/"),
      at("Report.png/../secret.txt"),
      at("link.png"),  // a link to a file that was not picked
      at("deep/../secret.txt"),
      "",
      std::string("Report.png\0x", 12),
  };
  for (const auto& path : refused) {
    const PathCheck check = scope.check_file_path(path);
    EXPECT_FALSE(check) << path;
    EXPECT_EQ(check.error, forbidden(path));
  }
}

TEST_F(FileScopeTest, DotDotIsTakenAfterTheLinkItFollows) {
  FileScope scope;
  scope.allow_picked_path(at("picked.png"));
  // Spelled, this is root/picked.png; the kernel goes to deep/inner, then up to deep/picked.png.
  const PathCheck through_link = scope.check_file_path(at("hop/../picked.png"));
  EXPECT_FALSE(through_link);
  EXPECT_EQ(through_link.error, forbidden(at("hop/../picked.png")));
  // Other spellings of the picked file itself pass, and the check hands back its plain form.
  for (const std::string& same : {at("deep/../picked.png"), at("./picked.png"), root_.string() + "//picked.png"}) {
    const PathCheck check = scope.check_file_path(same);
    ASSERT_TRUE(check) << same;
    EXPECT_EQ(*check.path, at("picked.png"));
  }
}

TEST_F(FileScopeTest, APickedPathThroughALinkedFolderIsTheFileBehindIt) {
  FileScope scope;
  scope.allow_picked_path(at("hop/code.svg"));
  EXPECT_TRUE(scope.check_file_path(at("hop/code.svg")));
  const PathCheck real = scope.check_file_path(at("deep/inner/code.svg"));
  ASSERT_TRUE(real);
  EXPECT_EQ(*real.path, at("deep/inner/code.svg"));
}

TEST_F(FileScopeTest, APickedNameThatTurnsIntoALinkIsRefused) {
  FileScope scope;
  scope.allow_picked_path(at("out.png"));
  fs::create_symlink(root_ / "secret.txt", root_ / "out.png");
  EXPECT_FALSE(scope.check_file_path(at("out.png")));
}

TEST_F(FileScopeTest, APathPickedInAnEarlierRunIsRefused) {
  const std::string picked = at("QR-Codes_clean.zip");
  {
    FileScope earlier_run;
    earlier_run.allow_picked_path(picked);
    ASSERT_TRUE(earlier_run.check_file_path(picked));
    write(picked, "zip");
  }
  FileScope this_run;
  EXPECT_EQ(this_run.check_file_path(picked).error, forbidden(picked));
  this_run.allow_picked_path(picked);
  EXPECT_TRUE(this_run.check_file_path(picked));
}

TEST_F(FileScopeTest, ACancelledDialogAddsNothing) {
  FileScope scope;
  // A cancelled dialog has no path; the empty text is what a careless caller would pass on.
  scope.allow_picked_path("");
  const std::string proposed = at("QR-Code.png");
  EXPECT_EQ(scope.check_file_path(proposed).error, forbidden(proposed));
  EXPECT_FALSE(scope.check_file_path(fs::current_path().string()));
}

TEST_F(FileScopeTest, APickThatIsNotUtf8IsNamedForThePageAndFoundByThatName) {
  FileScope scope;
  fs::create_directory(root_ / "caf\xE9");
  const std::string picked = at("caf\xE9/QR-Code.png");
  const std::string name = scope.allow_picked_path(picked);
  EXPECT_TRUE(is_valid_utf8(name)) << name;
  EXPECT_EQ(name.rfind(at("caf\xEF\xBF\xBD/QR-Code.png"), 0), 0u) << "the name starts with the readable form";
  EXPECT_EQ(scope.allow_picked_path(picked), name) << "the same pick keeps its name";
  for (const std::string& given : {name, picked}) {
    const PathCheck check = scope.check_file_path(given);
    ASSERT_TRUE(check) << check.error;
    EXPECT_EQ(*check.path, picked);
  }
  // The readable form alone names no pick: it may be a real file of that name.
  const std::string readable = utf8_lossy(picked);
  EXPECT_EQ(scope.check_file_path(readable).error, forbidden(readable));
  EXPECT_EQ(scope.allow_picked_path(at("plain.png")), at("plain.png"));
}

// What the user is told about a file names it as the user would know it: its readable form,
// never the stand-in's U+0000 and number.
TEST_F(FileScopeTest, EveryNameOfThePageReadsAsThePathItNames) {
  FileScope scope;
  const std::string latin1 = at("M\xF6hre.png"), other = at("M\xFChre.png");  // the same readable form
  const std::string readable = at("M\xEF\xBF\xBDhre.png");
  struct Case {
    const char* what;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"a UTF-8 pick", scope.allow_picked_path(at("Straße.png")), at("Straße.png")},
      {"a pick that is not UTF-8", scope.allow_picked_path(latin1), readable},
      {"another with the same readable form", scope.allow_picked_path(other), readable},
      {"a name no pick has", at("nie.png"), at("nie.png")},
      {"bytes that are not UTF-8, given as they are", latin1, readable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scope.readable_name(c.name), c.expected) << c.what;
  }
}

TEST_F(FileScopeTest, ARelativePathIsTheFileInTheWorkingFolder) {
  FileScope scope;
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  scope.allow_picked_path("rel.png");
  const PathCheck check = scope.check_file_path(at("rel.png"));
  fs::current_path(before);
  ASSERT_TRUE(check);
  EXPECT_EQ(*check.path, at("rel.png"));
}

}  // namespace
}  // namespace velkora
