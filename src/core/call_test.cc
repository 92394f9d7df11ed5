#include "core/call.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(CallMessage, ParsesCommandArgumentsAndIds) {
  auto m = parse_call_message(
      R"({"cmd":"save_qr_state","callback":7,"error":8,"key":"0123456789abcdef0123456789abcdef","payload":{"contents":"x"}})",
      kKey);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value().command, "save_qr_state");
  EXPECT_EQ(m.value().callback, 7u);
  EXPECT_EQ(m.value().error, 8u);
  EXPECT_EQ(std::get<Json>(m.value().args)["contents"], "x");

  auto raw = parse_call_message(
      R"({"cmd":"save_qr_state","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef","rawPayload":[0,255]})",
      kKey);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(std::get<Bytes>(raw.value().args), (Bytes{0, 255}));
}

TEST(CallMessage, RefusesMessagesThatAreNotCarriedOut) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
    bool ids_known;
  };
  const Case cases[] = {
      {"malformed json", "{\"cmd\":", "malformed call message", false},
      {"not an object", "[1,2]", "malformed call message", false},
      {"no ids", R"({"cmd":"x","key":"0123456789abcdef0123456789abcdef"})", "malformed call message", false},
      {"no key", R"({"cmd":"x","callback":1,"error":2})", "invalid call key", true},
      {"wrong key", R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdeF"})", "invalid call key", true},
      {"key prefix", R"({"cmd":"x","callback":1,"error":2,"key":"0123"})", "invalid call key", true},
      {"no command", R"({"callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef"})", "malformed call message", true},
      {"payload not object", R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef","payload":3})",
       "malformed call message", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CallMessage> ids;
    auto m = parse_call_message(c.text, kKey, &ids);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.error);
    EXPECT_EQ(ids.has_value(), c.ids_known);
  }
}

TEST(CallMessage, ByteArrays) {
  const std::pair<const char*, const char*> bad[] = {
      {"[256]", "byte out of range: 256 is not in 0 to 255"},
      {"[-1]", "byte out of range: -1 is not in 0 to 255"},
      {"[1.5]", "wrong type: found number `1.5` where a byte (0 to 255) is expected"},
      {"[\"1\"]", "wrong type: found string \"1\" where a byte (0 to 255) is expected"},
      {"{}", "wrong type: found object where an array of bytes is expected"},
  };
  for (const auto& [text, error] : bad) {
    auto r = bytes_from_json(Json::parse(text));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(bytes_from_json(Json::parse("[0,1,255]")).value(), (Bytes{0, 1, 255}));
  EXPECT_TRUE(bytes_from_json(Json::array()).value().empty());
}

TEST(SettleScript, CarriesTheAnswerAsJsonTextInAStringLiteral) {
  EXPECT_EQ(settle_script(3, Json()), "window.__velkoraIpc.settle(3, \"null\");");
  EXPECT_EQ(settle_script(4, Json("a\"b</script>\u2028")),
            "window.__velkoraIpc.settle(4, \"\\\"a\\\\\\\"b</script>\\\\u2028\\\"\");");
  // A file name that is not UTF-8 still gives an answer.
  EXPECT_EQ(settle_script(5, Json("/tmp/caf\xE9.png")), "window.__velkoraIpc.settle(5, \"\\\"/tmp/caf\\\\ufffd.png\\\"\");");
}

TEST(Responder, DeliversTheFirstAnswerOnly) {
  int calls = 0;
  bool last_ok = false;
  Responder r([&](bool ok, const Json&) {
    ++calls;
    last_ok = ok;
  });
  EXPECT_FALSE(r.answered());
  r.resolve(Json(1));
  r.reject("late");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_TRUE(r.answered());
}

}  // namespace
}  // namespace velkora
