// The call gate: which script calls the page may make, decided before any facility or
// the command dispatcher sees them. The grant data is resolved from config/ at build time.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkora {

// ---- Constant catalogue data ---------------------------------------------------------

struct ScopeEntry {
  std::string_view path;  // a pattern that begins with a base-directory variable, e.g. "$APPDATA/**"
};

struct Permission {
  std::string_view identifier;
  std::span<const std::string_view> allowed_commands;  // bare command names, no "plugin:" or facility
  std::span<const std::string_view> denied_commands;
  std::span<const ScopeEntry> allowed_scope;
  std::span<const ScopeEntry> denied_scope;
  std::span<const std::string_view> platforms;  // empty: every platform
};

struct PermissionSet {
  std::string_view identifier;
  std::span<const std::string_view> members;  // permissions or sets; "catalogue:set" only in `core`
};

// The permission catalogue of one facility (`core` only groups the core facilities).
struct PermissionManifest {
  std::string_view name;                    // "core", "core:app", ..., "dialog", "fs"
  std::span<const Permission> permissions;  // ordered by identifier
  std::span<const PermissionSet> sets;      // ordered by identifier
  std::optional<PermissionSet> default_set;
};

enum class CallContext { kLocal, kRemote };

struct CommandGrant {
  CallContext context;
  std::span<const std::string_view> window_patterns;   // wildcard patterns ('*', '?') on window labels
  std::span<const std::string_view> webview_patterns;  // the same on web view labels
  std::optional<std::size_t> scope;                    // index of a command scope; none in this build
};

struct PermissionEntry {
  std::string_view call;  // full call name, "plugin:" + facility + "|" + command
  std::span<const CommandGrant> grants;
};

// Ordered by call name.
using PermissionTable = std::span<const PermissionEntry>;

// The resolved `main-capability` (granted and denied commands) and the twelve catalogues;
// defined in the source that the build generates from config/.
extern const PermissionTable kPermissionTable;
extern const PermissionTable kDeniedCommands;
extern const std::span<const PermissionManifest> kPermissionCatalogues;

// ---- Calls ---------------------------------------------------------------------------

// Where the calling page lives. `url` is the page address; it matters for remote pages only.
struct Origin {
  CallContext context = CallContext::kLocal;
  std::string_view url;
};

// Local exactly when `page_url` has the scheme and the host (with port) of `app_origin`,
// the address under which the host serves the asset store (e.g. "velkora://localhost").
// Scheme and host compare without regard to letter case; nothing else of the address counts.
Origin origin_of_page(std::string_view page_url, std::string_view app_origin);

// One script call as the web view delivers it.
struct ScriptCall {
  std::string_view name;     // the call name exactly as sent
  std::string_view window;   // label of the calling window
  std::string_view webview;  // label of the calling web view
  Origin origin;
};

// The outcome of `admit_call`. Admitted calls say where they go: a facility command to the
// facility `facility` with `command`, any other call to the command dispatcher.
struct Admission {
  bool admitted = false;
  bool facility_command = false;
  std::string_view facility;  // views into the call's name
  std::string_view command;
  std::string rejection;  // "Command {} not allowed by ACL" when not admitted
};

// "Command {name} not found": the answer for an admitted call that no facility or dispatcher handles.
std::string command_not_found(std::string_view call_name);

// Run-time holder of the grants. One lock guards the grant lookup; the object can be moved
// while no call runs (it is built on the context-creation thread and then handed over).
class PermissionAuthority {
 public:
  PermissionAuthority(PermissionTable table, std::span<const PermissionManifest> catalogues,
                      PermissionTable denied = {}, bool own_catalogue = false);
  PermissionAuthority(PermissionAuthority&& other) noexcept;
  PermissionAuthority& operator=(PermissionAuthority&&) = delete;
  PermissionAuthority(const PermissionAuthority&) = delete;
  PermissionAuthority& operator=(const PermissionAuthority&) = delete;

  // The authority over this build's resolved capability.
  static PermissionAuthority resolved();

  // The grants that apply to the call, or none (never an empty list).
  std::optional<std::vector<CommandGrant>> match_grants(std::string_view call_name, std::string_view window,
                                                        std::string_view webview, const Origin& origin) const;

  // Runs for every script call before it reaches a facility or the dispatcher.
  Admission admit_call(const ScriptCall& call) const;

  PermissionTable table() const { return table_; }
  std::span<const PermissionManifest> catalogues() const { return catalogues_; }

 private:
  std::optional<std::vector<CommandGrant>> match_grants_locked(std::string_view call_name, std::string_view window,
                                                               std::string_view webview, const Origin& origin) const;

  mutable std::mutex mutex_;
  PermissionTable table_;
  std::span<const PermissionManifest> catalogues_;
  PermissionTable denied_;
  bool own_catalogue_;
};

}  // namespace velkora
