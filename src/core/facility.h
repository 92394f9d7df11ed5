// A facility of the window shell that page scripts call as "plugin:{facility}|{command}".
#pragma once

#include <string_view>

#include "core/call.h"

namespace velkora {

class Facility {
 public:
  virtual ~Facility() = default;
  // Whether this facility has `command`; calls of other commands are "not found".
  virtual bool offers(std::string_view command) const = 0;
  // Carries out an offered command and answers through `reply`, now or later.
  virtual void handle(std::string_view command, CallArgs args, Responder reply) = 0;
};

// Argument readers shared by the facilities; each failure is the "invalid args" text.
Result<const Json*> object_args(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> optional_string(const Json& obj, std::string_view command, std::string_view key);
Result<bool> optional_bool(const Json& obj, std::string_view command, std::string_view key, bool fallback);

}  // namespace velkora
