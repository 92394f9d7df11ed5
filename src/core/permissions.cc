/*
 * Decides whether a script call may go on. find_entry finds the call's name in a table sorted by
 * name, and fitting_grants keeps the grants for the page's context whose window or web view
 * patterns match the call's labels. admit_call joins that result with the kind of call and the
 * page's origin, which origin_of_page reports as local or remote. A fitting denied entry outweighs
 * any grant. Only the lookup and the catalogue flag are read under the mutex; splitting the name
 * needs no lock.
 */
#include "core/permissions.h"

#include <algorithm>
#include <cctype>

namespace velkora {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

// Each byte goes to tolower as unsigned char, so bytes above 0x7F never reach it as negative
// values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits "scheme://authority/..." into scheme and authority; false when the address has no
// authority part at all ("about:blank", "data:...").
bool scheme_and_authority(std::string_view url, std::string_view& scheme, std::string_view& authority) {
  const auto colon = url.find(':');
  // substr clamps at the end, so a name that ends right after the colon compares shorter than "//"
  // and yields false, as "about:blank" does.
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return false;
  scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 3);
  authority = rest.substr(0, rest.find_first_of("/?#"));
  return true;
}

// Wildcard match of a whole label: '*' stands for any run of characters, '?' for one.
bool matches_pattern(std::string_view pattern, std::string_view label) {
  // star holds the last '*' seen and resume the label index it was tried from; on a mismatch the
  // star swallows one more character. For "tool-*" and "tool-1", '*' is met at l=5, the end of the
  // pattern fails on '1', and the retry sets l=6, which ends the loop with p at the end.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view pattern) { return matches_pattern(pattern, label); });
}

const PermissionEntry* find_entry(PermissionTable table, std::string_view call) {
  const auto it = std::lower_bound(table.begin(), table.end(), call,
                                   [](const PermissionEntry& e, std::string_view c) { return e.call < c; });
  // lower_bound needs the table sorted by call; the equality test drops the case where it lands on
  // a longer or later name.
  return it != table.end() && it->call == call ? &*it : nullptr;
}

std::vector<CommandGrant> fitting_grants(const PermissionEntry* entry, std::string_view window,
                                         std::string_view webview, const Origin& origin) {
  std::vector<CommandGrant> out;
  // No entry gives an empty list, which match_grants_locked reads as no denial or no grant.
  if (!entry) return out;
  for (const CommandGrant& g : entry->grants) {
    if (g.context != origin.context) continue;
    // An empty pattern list matches no label, so a grant with no web view patterns is decided by
    // the window label alone.
    if (any_matches(g.webview_patterns, webview) || any_matches(g.window_patterns, window)) out.push_back(g);
  }
  return out;
}

}  // namespace

Origin origin_of_page(std::string_view page_url, std::string_view app_origin) {
  std::string_view page_scheme, page_authority, app_scheme, app_authority;
  // The && chain stops early, so a page or app address without an authority is always remote.
  const bool local = scheme_and_authority(page_url, page_scheme, page_authority) &&
                     scheme_and_authority(app_origin, app_scheme, app_authority) &&
                     equal_ignoring_case(page_scheme, app_scheme) && equal_ignoring_case(page_authority, app_authority);
  return Origin{local ? CallContext::kLocal : CallContext::kRemote, page_url};
}

std::string command_not_found(std::string_view call_name) { return "Command " + std::string(call_name) + " not found"; }

PermissionAuthority::PermissionAuthority(PermissionTable table, std::span<const PermissionManifest> catalogues,
                                         PermissionTable denied, bool own_catalogue)
    : table_(table), catalogues_(catalogues), denied_(denied), own_catalogue_(own_catalogue) {}

PermissionAuthority::PermissionAuthority(PermissionAuthority&& other) noexcept
    : table_(other.table_),
      catalogues_(other.catalogues_),
      denied_(other.denied_),
      own_catalogue_(other.own_catalogue_) {}

PermissionAuthority PermissionAuthority::resolved() {
  // Built from the generated tables with own_catalogue off, so local application commands need no
  // grant.
  return PermissionAuthority(kPermissionTable, kPermissionCatalogues, kDeniedCommands, false);
}

std::optional<std::vector<CommandGrant>> PermissionAuthority::match_grants(std::string_view call_name,
                                                                           std::string_view window,
                                                                           std::string_view webview,
                                                                           const Origin& origin) const {
  std::lock_guard lock(mutex_);
  return match_grants_locked(call_name, window, webview, origin);
}

std::optional<std::vector<CommandGrant>> PermissionAuthority::match_grants_locked(std::string_view call_name,
                                                                                  std::string_view window,
                                                                                  std::string_view webview,
                                                                                  const Origin& origin) const {
  // The denied table is asked first with the same labels and origin, so a fitting denial wins even
  // where table_ would grant.
  if (!fitting_grants(find_entry(denied_, call_name), window, webview, origin).empty()) return std::nullopt;
  std::vector<CommandGrant> grants = fitting_grants(find_entry(table_, call_name), window, webview, origin);
  // An empty list becomes none, so callers never see an empty list.
  if (grants.empty()) return std::nullopt;
  return grants;
}

Admission PermissionAuthority::admit_call(const ScriptCall& call) const {
  Admission a;
  // Case matters: "Plugin:dialog|save" is an application command and ends at the dispatcher.
  if (call.name.substr(0, kFacilityPrefix.size()) == kFacilityPrefix) {
    const std::string_view rest = call.name.substr(kFacilityPrefix.size());
    const auto bar = rest.find('|');
    a.facility_command = true;
    a.facility = rest.substr(0, bar);
    // With no '|', the facility is the whole rest and the command empty: "plugin:dialog" gives
    // facility "dialog".
    a.command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  }

  bool granted;
  bool own_catalogue;
  {
    std::lock_guard lock(mutex_);
    granted = match_grants_locked(call.name, call.window, call.webview, call.origin).has_value();
    own_catalogue = own_catalogue_;
  }

  // Local application commands pass without a grant unless own_catalogue is set; facility commands
  // and every call from a remote page need one.
  const bool grant_required = a.facility_command || call.origin.context == CallContext::kRemote || own_catalogue;
  if (grant_required && !granted) {
    a.rejection = "Command " + std::string(call.name) + " not allowed by ACL";
    // A rejected call keeps no routing, so its facility fields cannot send it on.
    a.facility_command = false;
    a.facility = a.command = {};
    return a;
  }
  a.admitted = true;
  return a;
}

}  // namespace velkora
