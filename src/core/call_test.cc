/*
 * Checks how the page's messages are read, how answers are turned into settle scripts and how a
 * Responder answers. Most message tests run the same text through parse_call_message and
 * parse_call_message_exact, so the fast reader is held to the general reader's results and texts.
 * A refused message is also checked for whether its ids were reported through the optional out
 * parameter, which decides whether the page's call can still be answered. Answer texts are
 * compared with the JSON library's own dump using ensure_ascii and replace.
 */
#include "core/call.h"

#include <gtest/gtest.h>

namespace velkora {
namespace {

// The run's call key passed to every parse; texts meant to be carried out repeat it exactly in
// "key", and the refusal cases change one letter, shorten it or give it another type.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(CallMessage, ParsesCommandArgumentsAndIds) {
  // A plain well-formed message, so the fast reader alone produces it; the payload object stays
  // JSON.
  auto m = parse_call_message(
      R"({"cmd":"save_qr_state","callback":7,"error":8,"key":"0123456789abcdef0123456789abcdef","payload":{"contents":"x"}})",
      kKey);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m.value().command, "save_qr_state");
  EXPECT_EQ(m.value().callback, 7u);
  EXPECT_EQ(m.value().error, 8u);
  EXPECT_EQ(std::get<Json>(m.value().args)["contents"], "x");

  // rawPayload holds both ends of the byte range, and args then holds Bytes instead of Json.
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
  // ids_known is expected only where the key matches and both ids are readable. "no command" and
  // "payload not object" are read by the general reader, which fills the ids before checking cmd
  // and payload. The broken texts rely on ids_of_broken, which skips values it does not need, such
  // as the bad surrogate before the ids, and stops at the cut-off "err" before error is read.
  const Case cases[] = {
      {"malformed json", "{\"cmd\":", "malformed call message", false},
      {"not an object", "[1,2]", "malformed call message", false},
      {"no ids", R"({"cmd":"x","key":"0123456789abcdef0123456789abcdef"})", "malformed call message", false},
      // Without the right key the sender's ids are never used, so no pending call can be settled.
      {"no key", R"({"cmd":"x","callback":1,"error":2})", "invalid call key", false},
      {"wrong key", R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdeF"})",
       "invalid call key", false},
      {"key prefix", R"({"cmd":"x","callback":1,"error":2,"key":"0123"})", "invalid call key", false},
      {"key of another type", R"({"cmd":"x","callback":1,"error":2,"key":7})", "invalid call key", false},
      // A text the JSON reader refuses is still answered where its key and ids can be read.
      {"lone surrogate",
       R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef","payload":{"prefix":"ab\ud83d"}})",
       "malformed call message", true},
      {"lone surrogate before the ids",
       R"({"cmd":"x","payload":{"prefix":"\udc00"},"callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef"})",
       "malformed call message", true},
      {"lone surrogate, wrong key", R"({"cmd":"x","callback":1,"error":2,"key":"0123","payload":{"p":"\ud800"}})",
       "malformed call message", false},
      {"cut short", R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef","payload":{})",
       "malformed call message", true},
      {"cut short in the ids", R"({"cmd":"x","key":"0123456789abcdef0123456789abcdef","callback":1,"err)",
       "malformed call message", false},
      {"no command", R"({"callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef"})", "malformed call message",
       true},
      {"payload not object",
       R"({"cmd":"x","callback":1,"error":2,"key":"0123456789abcdef0123456789abcdef","payload":3})",
       "malformed call message", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CallMessage> ids;
    // Passing &ids shows whether a failed message could still be answered.
    auto m = parse_call_message(c.text, kKey, &ids);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), c.error);
    EXPECT_EQ(ids.has_value(), c.ids_known);
  }
}

// The fast reader and the general one agree on every message; the texts below are the
// shapes where they could drift apart.
TEST(CallMessage, FastReaderAgreesWithTheGeneralReader) {
  // The key and both ids come first, so each tail changes only what follows them, including a
  // second "callback" and trailing text.
  const std::string head =
      R"({"cmd":"plugin:fs|write","callback":3,"error":4,"key":"0123456789abcdef0123456789abcdef",)";
  const char* tails[] = {
      R"("payload":{"rid":1,"data":[0,1,255]}})",
      R"("payload":{"rid":1,"data":[]}})",
      R"("payload":{"rid":1,"data":[1,256]}})",
      R"("payload":{"rid":1,"data":[1,-1]}})",
      R"("payload":{"rid":1,"data":[1,1.5]}})",
      R"("payload":{"rid":1,"data":[1,"2"]}})",
      R"("payload":{"rid":-0,"n":[1e2,-5,18446744073709551615,18446744073709551616,0.1],"o":{"a":null,"b":true}}})",
      R"("payload":{"data":{"nested":[1,2]},"a":"\u00fc\n","a":"last"}})",
      R"("rawPayload":[7,8],"payload":{"x":1}})",
      R"("rawPayload":[7,300]})",
      R"("payload":{"a":[1,2}}})",
      R"("extra":[1,2},"payload":{}})",
      R"("payload":{}} trailing)",
      R"("payload":{}}})",
      R"("payload":{}} )",
      R"("payload":{},"callback":5})",
      R"("callback":-1,"payload":{}})",
      R"("callback":1.0,"payload":{}})",
      R"("payload":[]})",
      R"("payload":{"a":nul}})",
      R"("payload":{"a":n"}})",
      R"("cmd":7,"payload":{}})",
  };
  // Turns a result into one comparable Json: the error text on failure, otherwise command, ids,
  // whether args are Bytes, and the args with each binary value turned back into a byte array. The
  // fast reader gives "data" as binary while the general reader gives numbers, so without this
  // step the two could never match.
  const auto plain = [](Result<CallMessage>& r) {
    if (!r.ok()) return Json(r.error());
    CallMessage m = std::move(r).value();
    Json args = std::holds_alternative<Bytes>(m.args) ? Json(std::get<Bytes>(m.args)) : std::get<Json>(m.args);
    for (Json& v : args) {
      if (v.is_binary()) v = Json(Bytes(v.get_binary()));
    }
    return Json{m.command, m.callback, m.error, std::holds_alternative<Bytes>(m.args), args};
  };
  for (const char* tail : tails) {
    SCOPED_TRACE(tail);
    std::optional<CallMessage> fast_ids, exact_ids;
    // Each tail is parsed twice, once through the fast path with its general-reader fallback and
    // once through the general reader alone.
    auto fast = parse_call_message(head + tail, kKey, &fast_ids);
    auto exact = parse_call_message_exact(head + tail, kKey, &exact_ids);
    EXPECT_EQ(plain(fast), plain(exact));
    // Only a text the general reader refuses may have ids that the fast reader alone finds.
    if (exact_ids || exact.error() != "malformed call message") {
      EXPECT_EQ(fast_ids.has_value(), exact_ids.has_value());
    }
  }
  // The bytes of a file write arrive as bytes, not as a tree of numbers.
  auto write = parse_call_message(head + tails[0], kKey);
  ASSERT_TRUE(write.ok());
  EXPECT_TRUE(std::get<Json>(write.value().args)["data"].is_binary());
  EXPECT_EQ(bytes_from_json(std::get<Json>(write.value().args)["data"]).value(), (Bytes{0, 1, 255}));
}

// Each reader recursed once per level of nesting, so a message fifty thousand levels deep
// ended the host before its key was even looked at.
TEST(CallMessage, RefusesMessagesNestedPastTheLimit) {
  // arrays(n) nests n empty arrays; objects(n) nests n objects of key "a" around a final 0.
  const auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const auto objects = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "{\"a\":";
    return text + "0" + std::string(n, '}');
  };
  const std::string key = "\"key\":\"0123456789abcdef0123456789abcdef\"";
  const std::string ids = "\"callback\":1,\"error\":2";
  const std::string call = "{\"cmd\":\"x\"," + ids + "," + key;
  const std::string too_deep(kTooDeepMessage);
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // nullptr: carried out
    bool ids_known;
  };
  // The message object is level 1 and its payload level 2.
  const Case cases[] = {
      {"arrays at the limit", call + ",\"payload\":{\"a\":" + arrays(kMaxCallNesting - 2) + "}}", nullptr, true},
      {"objects at the limit", call + ",\"payload\":" + objects(kMaxCallNesting - 1) + "}", nullptr, true},
      {"arrays one past", call + ",\"payload\":{\"a\":" + arrays(kMaxCallNesting - 1) + "}}", too_deep.c_str(), true},
      {"objects one past", call + ",\"payload\":" + objects(kMaxCallNesting) + "}", too_deep.c_str(), true},
      {"deep before the key and ids", "{\"z\":" + arrays(50000) + ",\"cmd\":\"x\"," + ids + "," + key + "}",
       too_deep.c_str(), true},
      {"deep in a field of its own", call + ",\"z\":" + objects(50000) + "}", too_deep.c_str(), true},
      {"deep as the byte array", call + ",\"rawPayload\":" + arrays(50000) + "}", too_deep.c_str(), true},
      {"deep, without a key", "{\"z\":" + arrays(50000) + "}", too_deep.c_str(), false},
      {"deep, wrong key", "{\"cmd\":\"x\"," + ids + ",\"key\":\"0123\",\"z\":" + arrays(50000) + "}", too_deep.c_str(),
       false},
      {"deep and not readable",
       call + ",\"z\":" + std::string(50000, '[') + "\"\\ud800\"" + std::string(50000, ']') + "}",
       "malformed call message", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fast reader stops with NotPlain at level 257 and falls back, so both runs must give the
    // same error.
    for (bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast reader" : "general reader");
      std::optional<CallMessage> known;
      // The general reader drops the deep container but still reads the key and ids, and
      // read_parsed returns kTooDeepMessage after read_exact has filled known. A wrong or missing
      // key leaves known empty.
      auto m = fast ? parse_call_message(c.text, kKey, &known) : parse_call_message_exact(c.text, kKey, &known);
      if (c.error == nullptr) {
        EXPECT_TRUE(m.ok()) << m.error();
        continue;
      }
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.error(), c.error);
      // Only the fast reader looks for the ids of a text the general reader cannot read.
      if (fast || c.error == too_deep) {
        EXPECT_EQ(known.has_value(), c.ids_known);
      }
    }
  }
  // Keeps the text of kTooDeepMessage and the value of kMaxCallNesting in step.
  EXPECT_NE(too_deep.find(std::to_string(kMaxCallNesting)), std::string::npos);
}

TEST(CallMessage, ByteArrays) {
  // 256 is refused through the unsigned branch and -1 through the signed one; 1.5 and "1" get
  // type_error's wording.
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
  EXPECT_EQ(settle_script(5, Json("/tmp/caf\xE9.png")),
            "window.__velkoraIpc.settle(5, \"\\\"/tmp/caf\\\\ufffd.png\\\"\");");
}

// Texts of ASCII take a shorter road to their JSON text and script; every character must come out as the
// JSON writer and the quoting would have it.
TEST(SettleScript, AsciiTextsAsTheGeneralWriterHasThem) {
  // The reference path: it always dumps with ensure_ascii and replace, then escapes each backslash
  // and double quote one character at a time.
  const auto general = [](std::uint64_t id, const Json& value) {
    std::string json = value.dump(-1, ' ', true, Json::error_handler_t::replace), quoted;
    for (char c : json) {
      if (c == '\\' || c == '"') quoted += '\\';
      quoted += c;
    }
    return "window.__velkoraIpc.settle(" + std::to_string(id) + ", \"" + quoted + "\");";
  };
  // The texts cover the ASCII control characters, an empty string, quotes and backslashes, valid
  // and invalid UTF-8, and 0x7f. 0x7f is the first byte that ascii_text_json hands to the general
  // writer.
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  for (const std::string& text : {every, std::string(), std::string("{\"a\":\"b\\\\c\"}\n"),
                                  std::string("Filiale S\xC3\xBC"
                                              "d"),
                                  std::string("\x7f\x01"), std::string("caf\xE9")}) {
    const std::string json = Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(answer_json(Json(text)), json);
    EXPECT_EQ(settle_script(9, Json(text)), general(9, Json(text))) << json;
  }
}

TEST(Responder, DeliversTheFirstAnswerOnly) {
  int calls = 0;
  bool last_ok = false;
  Responder r([&](bool ok, const Json&) {
    ++calls;
    last_ok = ok;
  });
  EXPECT_FALSE(r.answered());
  // deliver sets answered under the lock and moves the sink out, so the later reject finds
  // answered already set and returns without calling the sink.
  r.resolve(Json(1));
  r.reject("late");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last_ok);
  EXPECT_TRUE(r.answered());
}

}  // namespace
}  // namespace velkora
