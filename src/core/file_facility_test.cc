#include "core/file_facility.h"

#include <gtest/gtest.h>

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
  void SetUp() override {
    dir_ = test::fresh_test_dir("velkora-fs-");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Answer call(Facility& f, const char* command, Json args) {
    Answer a;
    f.handle(command, std::move(args), Responder([&](bool ok, const Json& v) { a = {ok, v}; }));
    return a;
  }
  std::string read(const fs::path& p) { return test::read_bytes(p); }

  fs::path dir_;
  FileScope scope_;
  ResourceTable resources_;
  FileFacility files_{scope_, resources_};
  ResourcesFacility close_{resources_};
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
  Answer opened = call(files_, "open", {{"path", picked.string()}, {"options", {{"write", true}, {"create", true}, {"truncate", true}}}});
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
      {"write_file", Json::object(), "invalid args `path` for command `write_file`: command write_file missing required key path"},
      {"write_file", {{"path", folder.string()}}, "invalid args `data` for command `write_file`: command write_file missing required key data"},
      {"write_file", {{"path", folder.string()}, {"data", {300}}},
       "invalid args `data` for command `write_file`: byte out of range: 300 is not in 0 to 255"},
      {"write_file", {{"path", folder.string()}, {"data", {1}}},
       "failed to open file at path: " + folder.string() + " with error: " + os_error_text(EISDIR)},
      {"open", {{"path", folder.string()}, {"options", {{"read", true}}}},
       "failed to open file at path: " + folder.string() + " with error: only writing a file from its start is supported"},
      {"write", {{"rid", 99}, {"data", {1}}}, "resource id 99 is invalid"},
      {"write", {{"rid", "1"}, {"data", {1}}}, "invalid args `rid` for command `write`: wrong type: found string \"1\" where a resource id is expected"},
  };
  for (const Case& c : cases) {
    Answer a = call(files_, c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.value, c.error);
  }
  Answer bytes;
  files_.handle("write_file", Bytes{1}, Responder([&](bool ok, const Json& v) { bytes = {ok, v}; }));
  EXPECT_EQ(bytes.value, "invalid args `path` for command `write_file`: command write_file expected a value for key path but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace velkora
