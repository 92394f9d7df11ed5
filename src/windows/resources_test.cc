// Reads the resource file that windres compiles from velkora-qr.rc and checks what the
// executable will carry: icon group, version block, manifest, all in language 1033.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Set by main from the first non-gtest argument before any test runs; each test reads the file
// again.
std::string g_res_path;

// One entry of the .res file: type and name are ordinal ids, data holds the payload bytes.
struct Resource {
  uint32_t type;
  uint32_t name;
  uint16_t language;
  std::string data;
};

// Reads `n` bytes at `at` as a little-endian number, highest byte first into the shift; bytes 0x34
// 0x12 with n=2 give 0x1234. s.at throws std::out_of_range when the field runs past the end.
uint32_t le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | uint8_t(s.at(at + k));
  return v;
}

// Reads an ordinal (0xFFFF, id) field; named resources do not occur in this script.
uint32_t ordinal(const std::string& s, size_t* at) {
  // A first word other than 0xFFFF records a failure, but the id is still read and four bytes
  // consumed.
  EXPECT_EQ(le(s, *at, 2), 0xFFFFu);
  uint32_t id = le(s, *at + 2, 2);
  *at += 4;
  return id;
}

// Walks the entries in file order: each header begins with data size and header size, then type
// and name ordinals; the language lies six bytes past the name, once rounded up to four bytes.
std::vector<Resource> read_res(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  std::vector<Resource> out;
  // Stops when fewer than 32 bytes remain, so trailing bytes too short for a header are ignored.
  for (size_t at = 0; at + 32 <= s.size();) {
    uint32_t data_size = le(s, at, 4), header_size = le(s, at + 4, 4);
    size_t p = at + 8;
    uint32_t type = ordinal(s, &p);
    uint32_t name = ordinal(s, &p);
    // Rounds up to a multiple of four, e.g. 17 becomes 20.
    p = (p + 3) & ~size_t(3);
    uint16_t language = uint16_t(le(s, p + 6, 2));
    // An entry with no data and type 0 is left out of the list.
    if (data_size > 0 || type != 0) out.push_back({type, name, language, s.substr(at + header_size, data_size)});
    // The next header is also four-byte aligned: at 0, header 32 and data 5 give 37, then 40.
    at = (at + header_size + data_size + 3) & ~size_t(3);
  }
  return out;
}

// Widens ASCII to UTF-16LE by adding a zero byte after each character, "A" to "A\0", as the
// version block stores its strings.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

constexpr uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

TEST(WindowsResources, IconGroupOfSevenPngImages) {
  std::vector<Resource> res = read_res(g_res_path);
  std::map<uint32_t, std::string> icons;
  const Resource* group = nullptr;
  for (const Resource& r : res) {
    EXPECT_EQ(r.language, 1033) << r.type << "/" << r.name;
    if (r.type == kIcon) icons[r.name] = r.data;
    if (r.type == kGroupIcon) group = &r;
  }
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->name, 32512u);
  // The count sits at offset 4; asserting it stops the loop from reading entries that are not
  // there.
  ASSERT_EQ(le(group->data, 4, 2), 7u);
  const uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (uint32_t i = 0; i < 7; ++i) {
    // Directory entries are 14 bytes each from offset 6, so entry 2 starts at 34.
    size_t e = 6 + 14 * i;
    // A width byte of 0 stands for 256, which one byte cannot hold.
    uint32_t width = uint8_t(group->data[e]) == 0 ? 256 : uint8_t(group->data[e]);
    EXPECT_EQ(width, sizes[i]);
    EXPECT_EQ(le(group->data, e + 6, 2), 32u);  // bits per pixel
    uint32_t id = le(group->data, e + 12, 2);
    EXPECT_EQ(id, i + 1);
    ASSERT_TRUE(icons.count(id));
    const std::string& png = icons[id];
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The PNG header stores the width big-endian at bytes 16 to 19, so the bytes are joined
    // highest first, unlike le.
    EXPECT_EQ(le(png, 16, 1) << 24 | le(png, 17, 1) << 16 | le(png, 18, 1) << 8 | le(png, 19, 1), sizes[i]);
    EXPECT_EQ(png[24], 8);  // bit depth
    EXPECT_EQ(png[25], 6);  // RGBA
  }
}

TEST(WindowsResources, VersionBlock) {
  for (const Resource& r : read_res(g_res_path)) {
    if (r.type != kVersion) continue;
    EXPECT_EQ(r.name, 1u);
    // All offsets below count from the start of these four bytes.
    size_t fixed = r.data.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixed, std::string::npos);
    EXPECT_EQ(le(r.data, fixed + 8, 4), 0x00000001u);   // file version 0.1
    EXPECT_EQ(le(r.data, fixed + 12, 4), 0x00030000u);  // .3.0
    EXPECT_EQ(le(r.data, fixed + 16, 4), 0x00000001u);  // product version 0.1
    EXPECT_EQ(le(r.data, fixed + 20, 4), 0x00030000u);
    EXPECT_EQ(le(r.data, fixed + 24, 4), 0x3Fu);
    EXPECT_EQ(le(r.data, fixed + 28, 4), 0u);
    EXPECT_EQ(le(r.data, fixed + 32, 4), 0x40004u);
    EXPECT_EQ(le(r.data, fixed + 36, 4), 1u);
    EXPECT_EQ(le(r.data, fixed + 40, 4), 0u);
    // Each search starts at the previous match, so the texts must appear in this order.
    size_t previous = 0;
    for (const char* text : {"000004b0", "CompanyName", "Velkora", "FileDescription", "Velkora QR", "FileVersion",
                             "0.1.3", "ProductName", "Velkora QR", "ProductVersion", "0.1.3", "Translation"}) {
      size_t at = r.data.find(utf16(text), previous);
      EXPECT_NE(at, std::string::npos) << text;
      previous = at;
    }
    EXPECT_NE(r.data.find(std::string("\x00\x00\xB0\x04", 4)), std::string::npos);  // language 0, code page 1200
    return;
  }
  FAIL() << "no version block";
}

// Only the first manifest is checked, by plain byte search for required and absent texts.
TEST(WindowsResources, ManifestAsksForCommonControlsSix) {
  for (const Resource& r : read_res(g_res_path)) {
    if (r.type != kManifest) continue;
    EXPECT_EQ(r.name, 1u);
    for (const char* text :
         {"manifestVersion=\"1.0\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "type=\"win32\"", "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\""}) {
      EXPECT_NE(r.data.find(text), std::string::npos) << text;
    }
    for (const char* absent : {"requestedExecutionLevel", "dpiAware", "supportedOS"}) {
      EXPECT_EQ(r.data.find(absent), std::string::npos) << absent;
    }
    return;
  }
  FAIL() << "no manifest";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed gtest flags from argv, so argv[1] is the first remaining
  // argument.
  if (argc < 2) {
    std::fprintf(stderr, "usage: windows_resources_test <velkora-qr.res>\n");
    return 2;
  }
  g_res_path = argv[1];
  return RUN_ALL_TESTS();
}
