/*
 * Routes a page's call: the authority admits or rejects it; an admitted facility command goes to
 * the named facility, anything else to the host's commands function, whose false return means not
 * found.
 */
#include "lib/handle_call.h"

#include <exception>

namespace velkora {

void handle_call(Host& host, const ScriptCall& call, CallArgs args, Responder reply) {
  try {
    Admission admission = host.authority.admit_call(call);
    if (!admission.admitted) return reply.reject(admission.rejection);
    if (admission.facility_command) {
      auto it = host.facilities.find(admission.facility);
      // A facility missing from the map, or one not offering the command, gets the same not-found
      // answer as an unknown application command.
      if (it == host.facilities.end() || !it->second->offers(admission.command)) {
        return reply.reject(command_not_found(call.name));
      }
      return it->second->handle(admission.command, std::move(args), reply);
    }
    CommandCall command{std::string(call.name), std::move(args), host.app, reply};
    if (!host.commands(command)) reply.reject(command_not_found(call.name));
  } catch (const std::exception& e) {
    // The one boundary where a failure inside the host becomes an answer to the page.
    reply.reject(e.what());
  }
}

}  // namespace velkora
