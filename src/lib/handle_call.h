// The single path of a page's call into the host: the call gate, then the facility or
// the command dispatcher. Nothing reaches a facility or dispatch_command another way.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/call.h"
#include "core/facility.h"
#include "core/permissions.h"
#include "lib/commands.h"

namespace velkora {

struct Host {
  const PermissionAuthority& authority;
  std::map<std::string, Facility*, std::less<>> facilities;  // by facility name: "dialog", "fs", ...
  const AppHandle& app;
  std::function<bool(CommandCall&)> commands = dispatch_command;  // application commands
};

// Admits or rejects `call`, then routes it; every outcome, a thrown error included, ends in
// exactly one answer through `reply` (immediately or when the facility finishes).
void handle_call(Host& host, const ScriptCall& call, CallArgs args, Responder reply);

}  // namespace velkora
