/*
 * Checks the build's resolved grant table and catalogues against fixed counts, and checks
 * admit_call, match_grants and origin_of_page on given calls. The resolved authority is rebuilt in
 * each test. Small constant tables reach paths the build's table leaves unused: wildcard patterns,
 * web view patterns, a denied entry and own_catalogue.
 */
#include "core/permissions.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkora {
namespace {

// A local origin whose url the gate ignores; only context matters to the grants.
constexpr Origin kLocal{CallContext::kLocal, "velkora://localhost/index.html"};
constexpr Origin kRemote{CallContext::kRemote, "https://example.org/"};

// Takes the text between "plugin:" and '|', the facility name that entries are grouped by.
std::string facility_of(std::string_view call) {
  const std::string_view rest = call.substr(std::string_view("plugin:").size());
  return std::string(rest.substr(0, rest.find('|')));
}

// ---- The resolved table --------------------------------------------------------------

TEST(PermissionTable, HoldsExactlyTheExpectedCallNamesInOrder) {
  // VELKORA_GRANTED_COMMANDS is a file path given at build time; each non-empty line is one call
  // name.
  std::ifstream in(VELKORA_GRANTED_COMMANDS);
  ASSERT_TRUE(in) << VELKORA_GRANTED_COMMANDS;
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) expected.push_back(line);
  // Sorted here so that comparing with the table in its own order also checks the order
  // find_entry's lower_bound relies on.
  std::sort(expected.begin(), expected.end());

  std::vector<std::string> actual;
  for (const auto& e : kPermissionTable) actual.emplace_back(e.call);
  // The per-facility counts in the next test add up to this: 8+3+4+3+5+22+8+1+12+4+28 = 98.
  EXPECT_EQ(actual.size(), 98u);
  EXPECT_EQ(actual, expected);  // also proves the lookup's sort order
}

TEST(PermissionTable, GrantsPerFacility) {
  const std::map<std::string, int> expected = {{"app", 8},   {"dialog", 3},  {"event", 4},  {"fs", 3},
                                               {"image", 5}, {"menu", 22},   {"path", 8},   {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  std::map<std::string, int> actual;
  for (const auto& e : kPermissionTable) ++actual[facility_of(e.call)];
  EXPECT_EQ(actual, expected);
}

// Each grant is local, limited to the window label "main", with no web view pattern and no scope,
// so a remote page or any other window finds no grant.
TEST(PermissionTable, EveryEntryHasOneLocalGrantForWindowMainOnly) {
  for (const auto& e : kPermissionTable) {
    ASSERT_EQ(e.grants.size(), 1u) << e.call;
    const CommandGrant& g = e.grants[0];
    EXPECT_EQ(g.context, CallContext::kLocal) << e.call;
    ASSERT_EQ(g.window_patterns.size(), 1u) << e.call;
    EXPECT_EQ(g.window_patterns[0], "main") << e.call;
    EXPECT_TRUE(g.webview_patterns.empty()) << e.call;
    EXPECT_FALSE(g.scope.has_value()) << e.call;
  }
  EXPECT_TRUE(kDeniedCommands.empty());
}

// ---- The twelve catalogues -----------------------------------------------------------

struct CatalogueShape {
  // Expected counts for one catalogue: all permissions, those whose identifier begins "allow-" or
  // "deny-", sets, and members of the default set.
  std::string_view name;
  std::size_t permissions, allow, deny, sets, default_members;
};

TEST(PermissionCatalogues, HaveTheirPermissionsSetsAndDefaults) {
  const CatalogueShape shapes[] = {
      {"core", 0, 0, 0, 0, 9},
      {"core:app", 30, 15, 15, 0, 8},
      {"core:event", 8, 4, 4, 0, 4},
      {"core:image", 10, 5, 5, 0, 5},
      {"core:menu", 44, 22, 22, 0, 22},
      {"core:path", 16, 8, 8, 0, 8},
      {"core:resources", 2, 1, 1, 0, 1},
      {"core:tray", 24, 12, 12, 0, 12},
      {"core:webview", 36, 18, 18, 0, 4},
      {"core:window", 156, 78, 78, 0, 28},
      {"dialog", 10, 5, 5, 0, 3},
      {"fs", 138, 27, 29, 153, 3},
  };
  // The catalogue count must match first so that each name found below covers all of them.
  ASSERT_EQ(kPermissionCatalogues.size(), std::size(shapes));
  for (const auto& shape : shapes) {
    const auto it = std::find_if(kPermissionCatalogues.begin(), kPermissionCatalogues.end(),
                                 [&](const PermissionManifest& m) { return m.name == shape.name; });
    ASSERT_NE(it, kPermissionCatalogues.end()) << shape.name;
    std::size_t allow = 0, deny = 0;
    for (const auto& p : it->permissions) {
      // The bool from starts_with counts as 0 or 1.
      allow += p.identifier.starts_with("allow-");
      deny += p.identifier.starts_with("deny-");
    }
    EXPECT_EQ(it->permissions.size(), shape.permissions) << shape.name;
    EXPECT_EQ(allow, shape.allow) << shape.name;
    EXPECT_EQ(deny, shape.deny) << shape.name;
    EXPECT_EQ(it->sets.size(), shape.sets) << shape.name;
    ASSERT_TRUE(it->default_set.has_value()) << shape.name;
    EXPECT_EQ(it->default_set->members.size(), shape.default_members) << shape.name;
  }
}

TEST(PermissionCatalogues, Know193CommandsOfWhichTheUngrantedAreCountedByFacility) {
  std::set<std::string> commands;
  for (const auto& m : kPermissionCatalogues) {
    // "core:window" lends its permissions to the facility "window", the name the call prefix uses.
    const std::string facility(m.name.starts_with("core:") ? m.name.substr(5) : m.name);
    for (const auto& p : m.permissions) {
      for (auto c : p.allowed_commands) commands.insert("plugin:" + facility + "|" + std::string(c));
      for (auto c : p.denied_commands) commands.insert("plugin:" + facility + "|" + std::string(c));
    }
  }
  // Allowed and denied commands go into one set, so a command named twice is counted once.
  EXPECT_EQ(commands.size(), 193u);

  std::map<std::string, int> ungranted;
  for (const auto& c : commands) {
    const bool granted = std::any_of(kPermissionTable.begin(), kPermissionTable.end(),
                                     [&](const PermissionEntry& e) { return e.call == c; });
    if (!granted) ++ungranted[facility_of(c)];
  }
  // 7+24+14+50 = 95 ungranted, and 193-95 = 98, the size of the table.
  EXPECT_EQ(ungranted, (std::map<std::string, int>{{"app", 7}, {"fs", 24}, {"webview", 14}, {"window", 50}}));
}

// ---- The call gate -------------------------------------------------------------------

struct GateCase {
  // The call name as sent, case kept, since the gate compares it exactly.
  std::string_view name;
  std::string_view window;
  Origin origin;
  // Empty: admitted. Otherwise the rejection text.
  std::string_view rejection;
  // Expected only for admitted facility commands; a rejection clears it.
  bool facility_command;
};

// gtest uses this to show a failing case in readable form.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name << " from window '" << c.window << "' of a "
      << (c.origin.context == CallContext::kLocal ? "local" : "remote") << " page";
}

class CallGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(CallGate, AdmitsOrRejectsWithTheExactText) {
  const GateCase& c = GetParam();
  const PermissionAuthority authority = PermissionAuthority::resolved();
  // The window label doubles as the web view label; the build's grants have no web view patterns,
  // so only the window label decides.
  const Admission a = authority.admit_call({c.name, c.window, c.window, c.origin});
  EXPECT_EQ(a.admitted, c.rejection.empty());
  EXPECT_EQ(a.rejection, c.rejection);
  EXPECT_EQ(a.facility_command, c.facility_command);
}

// For the state commands only the origin counts: local passes, remote is refused.
INSTANTIATE_TEST_SUITE_P(
    PermissionAuthority, CallGate,
    ::testing::Values(
        // What the page uses.
        GateCase{"plugin:dialog|save", "main", kLocal, "", true},
        GateCase{"plugin:fs|write_file", "main", kLocal, "", true},
        GateCase{"plugin:dialog|message", "main", kLocal, "", true},
        GateCase{"plugin:dialog|open", "main", kLocal, "", true},
        // Ungranted commands, named in full.
        GateCase{"plugin:fs|read_file", "main", kLocal, "Command plugin:fs|read_file not allowed by ACL", false},
        GateCase{"plugin:window|close", "main", kLocal, "Command plugin:window|close not allowed by ACL", false},
        // The gate runs before the facility, so unknown dialog commands never reach "not found".
        GateCase{"plugin:dialog|ask", "main", kLocal, "Command plugin:dialog|ask not allowed by ACL", false},
        GateCase{"plugin:dialog|confirm", "main", kLocal, "Command plugin:dialog|confirm not allowed by ACL", false},
        GateCase{"plugin:dialog|Save", "main", kLocal, "Command plugin:dialog|Save not allowed by ACL", false},
        GateCase{"plugin:dialog", "main", kLocal, "Command plugin:dialog not allowed by ACL", false},
        GateCase{"plugin:nosuch|save", "main", kLocal, "Command plugin:nosuch|save not allowed by ACL", false},
        GateCase{"plugin:|save", "main", kLocal, "Command plugin:|save not allowed by ACL", false},
        // A prefix in another letter case makes an application command: the dispatcher answers it.
        GateCase{"Plugin:fs|read_file", "main", kLocal, "", false},
        GateCase{"PLUGIN:window|close", "main", kLocal, "", false},
        GateCase{"Plugin:fs|read_file", "main", kRemote, "Command Plugin:fs|read_file not allowed by ACL", false},
        // The state commands: no grant needed from our own pages, none to be had from others.
        GateCase{"load_qr_state", "main", kLocal, "", false}, GateCase{"save_qr_state", "main", kLocal, "", false},
        GateCase{"load_qr_State", "main", kLocal, "", false},
        GateCase{"load_qr_state", "main", kRemote, "Command load_qr_state not allowed by ACL", false},
        GateCase{"save_qr_state", "main", kRemote, "Command save_qr_state not allowed by ACL", false},
        // Granted commands from a remote page or from any window but `main`.
        GateCase{"plugin:dialog|save", "main", kRemote, "Command plugin:dialog|save not allowed by ACL", false},
        GateCase{"plugin:dialog|save", "settings", kLocal, "Command plugin:dialog|save not allowed by ACL", false},
        GateCase{"plugin:fs|write_file", "Main", kLocal, "Command plugin:fs|write_file not allowed by ACL", false},
        GateCase{"plugin:fs|write_file", "main2", kLocal, "Command plugin:fs|write_file not allowed by ACL", false},
        GateCase{"plugin:fs|write_file", "", kLocal, "Command plugin:fs|write_file not allowed by ACL", false},
        // Window labels may still be other windows' labels; state commands never look at them.
        GateCase{"save_qr_state", "settings", kLocal, "", false}));

TEST(PermissionAuthority, RoutesAFacilityCommandByFacilityAndCommand) {
  // The routing fields are views into the call name, valid while the literal lives.
  const Admission a = PermissionAuthority::resolved().admit_call({"plugin:fs|write_file", "main", "main", kLocal});
  ASSERT_TRUE(a.admitted);
  EXPECT_EQ(a.facility, "fs");
  EXPECT_EQ(a.command, "write_file");
}

TEST(PermissionAuthority, MatchGrantsGivesTheOneGrantOrNone) {
  const PermissionAuthority authority = PermissionAuthority::resolved();
  const auto grants = authority.match_grants("plugin:dialog|save", "main", "main", kLocal);
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ((*grants)[0].window_patterns[0], "main");
  // The same call from a remote page finds no local grant, so none.
  EXPECT_FALSE(authority.match_grants("plugin:dialog|save", "main", "main", kRemote));
  // A name absent from the table gives none, not an empty list.
  EXPECT_FALSE(authority.match_grants("load_qr_state", "main", "main", kLocal));
}

TEST(PermissionAuthority, NotFoundTextNamesTheCallAsSent) {
  // The name is echoed with its case, as the dispatcher got it.
  EXPECT_EQ(command_not_found("Plugin:fs|read_file"), "Command Plugin:fs|read_file not found");
  EXPECT_EQ(command_not_found("plugin:window|title"), "Command plugin:window|title not found");
}

// A small table of our own shows the parts of the lookup that the build's table does not use.
constexpr std::string_view kPatterns[] = {"tool-*", "?ain"};
// A web view pattern beside the window patterns, to show that either label can grant.
constexpr std::string_view kWebviewPatterns[] = {"preview"};
// One local grant whose window labels must match "tool-*" or "?ain".
constexpr CommandGrant kPatternGrant[] = {{CallContext::kLocal, kPatterns, kWebviewPatterns, std::nullopt}};
constexpr PermissionEntry kOwnTable[] = {{"plugin:app|name", kPatternGrant}};
// The denied table reuses the same grant, so it fits every call the own table grants.
constexpr PermissionEntry kOwnDenied[] = {{"plugin:app|name", kPatternGrant}};

TEST(PermissionAuthority, WindowPatternsMatchWholeLabelsWithWildcards) {
  // No catalogues and no denials; own_catalogue stays off.
  const PermissionAuthority authority(kOwnTable, {});
  // "tool-" passes because the trailing '*' matches nothing; "ain" fails because '?' needs one
  // character; "mains" and "xtool-1" fail because the whole label must match.
  const std::pair<std::string_view, bool> labels[] = {{"tool-1", true}, {"tool-", true},   {"tool", false},
                                                      {"main", true},   {"rain", true},    {"ain", false},
                                                      {"mains", false}, {"xtool-1", false}};
  // The web view label "other" matches no web view pattern, so the window label alone decides each
  // case.
  for (const auto& [label, granted] : labels)
    EXPECT_EQ(authority.match_grants("plugin:app|name", label, "other", kLocal).has_value(), granted) << label;
  // A matching web view label grants whatever the window is called.
  EXPECT_TRUE(authority.match_grants("plugin:app|name", "other", "preview", kLocal));
}

TEST(PermissionAuthority, DeniedEntryOutweighsAGrant) {
  // The denial fits the same window, web view and context, so the grant is overruled.
  const PermissionAuthority authority(kOwnTable, {}, kOwnDenied);
  EXPECT_FALSE(authority.match_grants("plugin:app|name", "main", "main", kLocal));
  // admit_call finds no grant and, the call being a facility command, rejects it.
  EXPECT_FALSE(authority.admit_call({"plugin:app|name", "main", "main", kLocal}).admitted);
}

TEST(PermissionAuthority, OwnCatalogueMakesApplicationCommandsNeedAGrant) {
  // With own_catalogue on, local application commands must be in the table too; load_qr_state is
  // not.
  const PermissionAuthority authority(kOwnTable, {}, {}, /*own_catalogue=*/true);
  EXPECT_EQ(authority.admit_call({"load_qr_state", "main", "main", kLocal}).rejection,
            "Command load_qr_state not allowed by ACL");
}

TEST(PermissionAuthority, SurvivesAMoveIntoItsOwner) {
  PermissionAuthority built = PermissionAuthority::resolved();
  // The move copies the spans and flag, and the new object builds its own mutex.
  const PermissionAuthority owned(std::move(built));
  EXPECT_TRUE(owned.admit_call({"plugin:dialog|save", "main", "main", kLocal}).admitted);
  // The moved authority still sees the twelve build catalogues through its span.
  EXPECT_EQ(owned.catalogues().size(), 12u);
}

// ---- Local and remote pages ----------------------------------------------------------

TEST(OriginOfPage, IsLocalOnlyForTheAppsOwnSchemeAndHost) {
  // The app's address, scheme and host only, against which each page is classified.
  constexpr std::string_view app = "velkora://localhost";
  // Only scheme and authority count, without regard to letter case: query and fragment do not
  // matter, but another host, a user part, a port, another scheme or the app address in a path
  // make a page remote.
  const std::pair<std::string_view, CallContext> pages[] = {
      {"velkora://localhost/index.html", CallContext::kLocal},
      {"velkora://localhost", CallContext::kLocal},
      {"VELKORA://LocalHost/index.html?x#y", CallContext::kLocal},
      {"velkora://localhost?x", CallContext::kLocal},
      {"velkora://localhost.example.org/index.html", CallContext::kRemote},
      {"velkora://localhost@example.org/index.html", CallContext::kRemote},
      {"velkora://localhost:8080/index.html", CallContext::kRemote},
      {"http://localhost/index.html", CallContext::kRemote},
      {"https://example.org/velkora://localhost/", CallContext::kRemote},
      {"about:blank", CallContext::kRemote},
      {"", CallContext::kRemote},
  };
  for (const auto& [page, context] : pages) {
    const Origin o = origin_of_page(page, app);
    EXPECT_EQ(o.context, context) << page;
    // The page address is kept unchanged for remote and local pages alike.
    EXPECT_EQ(o.url, page);
  }
}

}  // namespace
}  // namespace velkora
