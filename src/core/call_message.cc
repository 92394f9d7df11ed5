// Reading the page's messages. A file write carries its bytes as a JSON array of up to a
// million numbers; building a JSON tree of them cost far more than the write itself, so a
// plain well-formed call is read with simdjson's on-demand reader straight into the values
// it needs. Anything else (a refused, odd or broken message) goes through the general JSON
// reader, whose results and texts are the reference for both.
#include <simdjson.h>

#include "core/call.h"

namespace velkora {
namespace {

namespace od = simdjson::ondemand;
static_assert(kMessagePadding >= simdjson::SIMDJSON_PADDING);

// Compares the whole key without stopping at the first difference.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// ---- Fast reader: succeeds only where the general reader gives the same call ----------------

// Any failure of the fast reader; the general reader then decides.
struct NotPlain {};

template <class T>
T get(simdjson::simdjson_result<T> r) {
  T out;
  if (std::move(r).get(out) != simdjson::SUCCESS) throw NotPlain{};
  return out;
}

// `level` is the nesting level of `v`, the message object's being 1. A container past the
// limit is left to the general reader, which refuses it.
Json to_json(od::value v, int level);

Json object_to_json(od::object obj, int level) {
  Json out = Json::object();
  for (auto field : obj) {
    std::string key(get(field.unescaped_key()));
    out[std::move(key)] = to_json(get(field.value()), level + 1);  // a repeated key: the last one holds
  }
  return out;
}

Json to_json(od::value v, int level) {
  switch (get(v.type())) {
    case od::json_type::object:
      if (level > kMaxCallNesting) throw NotPlain{};
      return object_to_json(get(v.get_object()), level);
    case od::json_type::array: {
      if (level > kMaxCallNesting) throw NotPlain{};
      Json out = Json::array();
      for (auto element : get(v.get_array())) out.push_back(to_json(get(std::move(element)), level + 1));
      return out;
    }
    case od::json_type::string: return Json(std::string(get(v.get_string())));
    case od::json_type::boolean: return Json(get(v.get_bool()));
    case od::json_type::null:
      if (!get(v.is_null())) throw NotPlain{};
      return Json();
    case od::json_type::number:
      switch (get(v.get_number_type())) {
        case od::number_type::signed_integer: {
          std::int64_t n = get(v.get_int64());
          return n < 0 ? Json(n) : Json(static_cast<std::uint64_t>(n));
        }
        case od::number_type::unsigned_integer: return Json(get(v.get_uint64()));
        case od::number_type::floating_point_number: return Json(get(v.get_double()));
      }
  }
  throw NotPlain{};
}

// An array of integers 0 to 255 as bytes; any other element leaves it to the general reader,
// which words the error.
Bytes to_bytes(od::value v) {
  od::array array = get(v.get_array());
  Bytes out;
  out.reserve(get(array.count_elements()));  // counting is a fraction of reading, growing is not
  for (auto element : array) {
    std::uint64_t n = get(get(std::move(element)).get_uint64());
    if (n > 255) throw NotPlain{};
    out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

Json payload_to_json(od::value v) {
  Json out = Json::object();
  for (auto field : get(v.get_object())) {
    std::string key(get(field.unescaped_key()));
    od::value value = get(field.value());
    if (key == "data" && get(value.type()) == od::json_type::array) {
      out[std::move(key)] = Json::binary(to_bytes(value));
    } else {
      out[std::move(key)] = to_json(value, 3);
    }
  }
  return out;
}

std::optional<CallMessage> read_plain(const simdjson::padded_string_view& text, std::string_view call_key) {
  thread_local od::parser parser;
  try {
    od::document doc = get(parser.iterate(text));
    std::optional<std::string> cmd, key;
    std::optional<std::uint64_t> callback, error;
    std::optional<Json> payload;
    std::optional<Bytes> raw;
    for (auto field : get(doc.get_object())) {
      std::string_view name = get(field.unescaped_key());
      od::value value = get(field.value());
      if (name == "cmd") {
        cmd = std::string(get(value.get_string()));
      } else if (name == "key") {
        key = std::string(get(value.get_string()));
      } else if (name == "callback") {
        callback = get(value.get_uint64());
      } else if (name == "error") {
        error = get(value.get_uint64());
      } else if (name == "payload") {
        payload = payload_to_json(value);
      } else if (name == "rawPayload") {
        raw = to_bytes(value);
      } else {
        to_json(value, 2);  // read, so that a broken value is not skipped unseen
      }
    }
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS) return std::nullopt;  // more after the object
    if (!cmd || !key || !callback || !error || !same_key(*key, call_key)) return std::nullopt;
    CallMessage out;
    out.command = std::move(*cmd);
    out.callback = *callback;
    out.error = *error;
    if (raw) {
      out.args = std::move(*raw);
    } else {
      out.args = payload ? std::move(*payload) : Json::object();
    }
    return out;
  } catch (const NotPlain&) {
    return std::nullopt;
  }
}

// For a text the general reader refuses: the ids and the key where they can still be read
// (a string that is not well-formed, for one, does not hide the fields around it).
std::optional<CallMessage> ids_of_broken(const simdjson::padded_string_view& text, std::string_view call_key) {
  thread_local od::parser parser;
  std::optional<std::uint64_t> callback, error;
  bool right_key = false;
  try {
    od::document doc = get(parser.iterate(text));
    for (auto field : get(doc.get_object())) {
      std::string_view name;
      od::value value;
      if (field.unescaped_key().get(name) != simdjson::SUCCESS || field.value().get(value) != simdjson::SUCCESS) break;
      if (name == "callback") callback = get(value.get_uint64());
      if (name == "error") error = get(value.get_uint64());
      if (name == "key") right_key = same_key(get(value.get_string()), call_key);
    }
  } catch (const NotPlain&) {
  }
  if (!right_key || !callback || !error) return std::nullopt;
  CallMessage ids;
  ids.callback = *callback;
  ids.error = *error;
  return ids;
}

// ---- General reader ---------------------------------------------------------------------

// The JSON reader itself does not recurse, but copying or comparing its tree does. A container
// past the limit is dropped from the tree while reading and `*too_deep` set, so that the key
// and the ids around it can still be read.
Json parse_limited(std::string_view text, bool* too_deep) {
  *too_deep = false;
  const Json::parser_callback_t limit = [too_deep](int depth, Json::parse_event_t event, Json&) {
    // `depth` counts the containers around this one, so the message object has 0.
    if ((event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start) ||
        depth < kMaxCallNesting) {
      return true;
    }
    *too_deep = true;
    return false;
  };
  return Json::parse(text, limit, /*allow_exceptions=*/false);
}

std::optional<std::uint64_t> id_of(const Json& msg, const char* name) {
  auto it = msg.find(name);
  if (it == msg.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

Result<CallMessage> read_exact(Json msg, std::string_view call_key, std::optional<CallMessage>* ids_known) {
  using R = Result<CallMessage>;
  if (!msg.is_object()) return R::failure("malformed call message");
  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), call_key)) {
    return R::failure("invalid call key");
  }
  auto callback = id_of(msg, "callback");
  auto error = id_of(msg, "error");
  if (!callback || !error) return R::failure("malformed call message");
  CallMessage out;
  out.callback = *callback;
  out.error = *error;
  if (ids_known) *ids_known = out;

  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return R::failure("malformed call message");
  out.command = cmd->get<std::string>();

  auto raw = msg.find("rawPayload");
  if (raw != msg.end()) {
    Result<Bytes> bytes = bytes_from_json(*raw);
    if (!bytes.ok()) return R::failure("malformed call message: " + bytes.error());
    out.args = std::move(bytes).value();
    return out;
  }
  auto payload = msg.find("payload");
  if (payload == msg.end()) {
    out.args = Json::object();
  } else if (payload->is_object()) {
    out.args = std::move(*payload);
  } else {
    return R::failure("malformed call message");
  }
  return out;
}

// Reads a text that the general reader took in; a message past the nesting limit is refused
// once its key and ids are known.
Result<CallMessage> read_parsed(Json msg, bool too_deep, std::string_view call_key,
                                std::optional<CallMessage>* ids_known) {
  Result<CallMessage> out = read_exact(std::move(msg), call_key, ids_known);
  if (too_deep) return Result<CallMessage>::failure(std::string(kTooDeepMessage));
  return out;
}

}  // namespace

Result<CallMessage> parse_call_message_exact(std::string_view text, std::string_view call_key,
                                             std::optional<CallMessage>* ids_known) {
  bool too_deep = false;
  Json msg = parse_limited(text, &too_deep);
  if (msg.is_discarded()) return Result<CallMessage>::failure("malformed call message");
  return read_parsed(std::move(msg), too_deep, call_key, ids_known);
}

Result<CallMessage> parse_call_message(const std::string& text, std::string_view call_key,
                                       std::optional<CallMessage>* ids_known) {
  std::optional<simdjson::padded_string> copy;
  simdjson::padded_string_view padded;
  if (text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING) {
    padded = simdjson::padded_string_view(text);
  } else {
    copy.emplace(text);
    padded = simdjson::padded_string_view(*copy);
  }
  if (std::optional<CallMessage> plain = read_plain(padded, call_key)) {
    if (ids_known) *ids_known = CallMessage{{}, Json::object(), plain->callback, plain->error};
    return std::move(*plain);
  }

  bool too_deep = false;
  Json msg = parse_limited(text, &too_deep);
  if (!msg.is_discarded()) return read_parsed(std::move(msg), too_deep, call_key, ids_known);
  if (ids_known) *ids_known = ids_of_broken(padded, call_key);
  return Result<CallMessage>::failure("malformed call message");
}

}  // namespace velkora
