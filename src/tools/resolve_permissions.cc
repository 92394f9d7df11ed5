// Build step: resolves the capability in config/capabilities/ against the permission
// catalogues in config/permissions/ and writes the constant grant table as C++ source.
// It fails, and with it the build, unless the granted call names are exactly the list
// in the expected-commands file.
//
// usage: resolve_permissions CONFIG_DIR EXPECTED_COMMANDS_FILE OUT_SOURCE
//
// A catalogue file: {"catalogue": "core:app", "permissions": {ID: {"commands": {"allow": [..],
// "deny": [..]}, "scope": {"allow": [{"path": ..}], "deny": [..]}, "platforms": [..]}},
// "sets": {ID: [member, ..]}, "default": [member, ..]}. A member names a permission or set of
// the same catalogue; only `core` names other catalogues' sets, as "core:app:default".

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_files.h"

namespace fs = std::filesystem;
using nlohmann::json;
using velkora::tools::cpp_string;

namespace {

struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PermissionData {
  std::vector<std::string> allow, deny, platforms;
  std::vector<std::string> scope_allow, scope_deny;
};

struct Catalogue {
  std::string name;
  std::map<std::string, PermissionData> permissions;
  std::map<std::string, std::vector<std::string>> sets;
  std::optional<std::vector<std::string>> default_set;
};

json read_json(const fs::path& file) {
  const std::string text = velkora::tools::read_file(file);
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw Fault(file.string() + ": " + e.what());
  }
}

std::vector<std::string> strings(const json& v, const std::string& where) {
  if (!v.is_array()) throw Fault(where + ": expected a list of texts");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) throw Fault(where + ": expected a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<std::string> scope_paths(const json& v, const std::string& where) {
  if (!v.is_array()) throw Fault(where + ": expected a list of {\"path\": ...}");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_object() || e.size() != 1 || !e.contains("path") || !e["path"].is_string())
      throw Fault(where + ": expected a list of {\"path\": ...}");
    out.push_back(e["path"].get<std::string>());
  }
  return out;
}

Catalogue read_catalogue(const fs::path& file) {
  const json j = read_json(file);
  const std::string where = file.filename().string();
  if (!j.is_object() || !j.contains("catalogue") || !j["catalogue"].is_string())
    throw Fault(where + ": no catalogue name");
  Catalogue c;
  c.name = j["catalogue"].get<std::string>();
  const json permissions = j.value("permissions", json::object());
  const json sets = j.value("sets", json::object());
  if (!permissions.is_object() || !sets.is_object()) throw Fault(where + ": permissions and sets must be maps");
  for (const auto& [id, p] : permissions.items()) {
    const std::string at = where + ": permission " + id;
    if (!p.is_object()) throw Fault(at + ": expected an object");
    PermissionData d;
    const json commands = p.value("commands", json::object());
    d.allow = strings(commands.value("allow", json::array()), at);
    d.deny = strings(commands.value("deny", json::array()), at);
    const json scope = p.value("scope", json::object());
    d.scope_allow = scope_paths(scope.value("allow", json::array()), at);
    d.scope_deny = scope_paths(scope.value("deny", json::array()), at);
    d.platforms = strings(p.value("platforms", json::array()), at);
    c.permissions.emplace(id, std::move(d));
  }
  for (const auto& [id, members] : sets.items()) {
    if (c.permissions.count(id)) throw Fault(where + ": " + id + " is both a permission and a set");
    c.sets.emplace(id, strings(members, where + ": set " + id));
  }
  if (j.contains("default")) c.default_set = strings(j["default"], where + ": default set");
  return c;
}

// "core:app" serves the facility "app"; every other catalogue is its own facility.
std::string facility_of(const std::string& catalogue) {
  return catalogue.rfind("core:", 0) == 0 ? catalogue.substr(5) : catalogue;
}

struct Resolution {
  std::set<std::string> granted;  // call names
  std::set<std::string> denied;
};

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, Catalogue>& catalogues) : catalogues_(catalogues) {}

  // `reference` is "catalogue:name"; the catalogue part may itself hold a colon ("core:app:default").
  void expand(const std::string& reference, std::vector<std::string>& trail) {
    const auto colon = reference.rfind(':');
    if (colon == std::string::npos) throw Fault("permission " + reference + " names no catalogue");
    expand_in(reference.substr(0, colon), reference.substr(colon + 1), trail);
  }

  Resolution result;

 private:
  void expand_in(const std::string& catalogue_name, const std::string& id, std::vector<std::string>& trail) {
    const auto c = catalogues_.find(catalogue_name);
    if (c == catalogues_.end()) throw Fault("no catalogue " + catalogue_name);
    const Catalogue& cat = c->second;
    const std::string full = catalogue_name + ":" + id;
    if (std::find(trail.begin(), trail.end(), full) != trail.end()) throw Fault("set " + full + " contains itself");

    const std::vector<std::string>* members = nullptr;
    if (id == "default") {
      if (!cat.default_set) throw Fault("catalogue " + catalogue_name + " has no default set");
      members = &*cat.default_set;
    } else if (auto s = cat.sets.find(id); s != cat.sets.end()) {
      members = &s->second;
    }
    if (members) {
      trail.push_back(full);
      for (const auto& m : *members) {
        if (m.find(':') == std::string::npos) {
          expand_in(catalogue_name, m, trail);
        } else if (catalogue_name == "core") {
          expand(m, trail);
        } else {
          throw Fault("set " + full + " names " + m + " of another catalogue");
        }
      }
      trail.pop_back();
      return;
    }

    const auto p = cat.permissions.find(id);
    if (p == cat.permissions.end()) throw Fault("no permission or set " + full);
    // Neither scopes nor platform limits take part in this table; a capability that reached
    // one would need them, so refuse it instead of dropping it silently.
    if (!p->second.scope_allow.empty() || !p->second.scope_deny.empty())
      throw Fault("permission " + full + " carries a path scope, which the grant table cannot hold");
    if (!p->second.platforms.empty())
      throw Fault("permission " + full + " is limited to some platforms, which the grant table cannot hold");
    const std::string prefix = "plugin:" + facility_of(catalogue_name) + "|";
    for (const auto& cmd : p->second.allow) result.granted.insert(prefix + cmd);
    for (const auto& cmd : p->second.deny) result.denied.insert(prefix + cmd);
  }

  const std::map<std::string, Catalogue>& catalogues_;
};

// "{a, b, c}": one aggregate initialiser.
std::string braced(std::initializer_list<std::string> fields) {
  std::string out = "{";
  for (const auto& f : fields) {
    if (out.size() > 1) out += ", ";
    out += f;
  }
  out += "}";
  return out;
}

// Writes the catalogues and the table as constant arrays that the header's spans refer to.
class Emitter {
 public:
  std::string text_list(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    std::string body;
    for (const auto& s : items) body += cpp_string(s) + ", ";
    return array("std::string_view", body);
  }
  std::string scope_list(const std::vector<std::string>& paths) {
    if (paths.empty()) return "{}";
    std::string body;
    for (const auto& s : paths) body += braced({cpp_string(s)}) + ", ";
    return array("ScopeEntry", body);
  }
  std::string array(const std::string& type, const std::string& body) {
    std::string name = "k";
    name += std::to_string(next_++);
    out_ << "constexpr " << type << " " << name << "[] = {" << body << "};\n";
    return name;
  }
  std::ostringstream& out() { return out_; }

 private:
  std::ostringstream out_;
  int next_ = 0;
};

std::string emit(const std::map<std::string, Catalogue>& catalogues, const std::vector<std::string>& windows,
                 const Resolution& r) {
  Emitter e;
  std::string manifests;
  for (const auto& [name, c] : catalogues) {
    std::string perms;
    for (const auto& [id, p] : c.permissions) {
      perms += braced({cpp_string(id), e.text_list(p.allow), e.text_list(p.deny), e.scope_list(p.scope_allow),
                       e.scope_list(p.scope_deny), e.text_list(p.platforms)}) +
               ",\n";
    }
    std::string sets;
    for (const auto& [id, members] : c.sets) sets += braced({cpp_string(id), e.text_list(members)}) + ",\n";
    const std::string perm_array = perms.empty() ? "{}" : e.array("Permission", perms);
    const std::string set_array = sets.empty() ? "{}" : e.array("PermissionSet", sets);
    const std::string default_set =
        c.default_set ? std::string("PermissionSet") + braced({cpp_string("default"), e.text_list(*c.default_set)})
                      : std::string("std::nullopt");
    manifests += braced({cpp_string(name), perm_array, set_array, default_set}) + ",\n";
  }
  const std::string catalogue_array = e.array("PermissionManifest", manifests);

  const std::string grant =
      e.array("CommandGrant", "{CallContext::kLocal, " + e.text_list(windows) + ", {}, std::nullopt},");
  auto table = [&](const std::set<std::string>& calls) {
    if (calls.empty()) return std::string("{}");
    std::string rows;
    for (const auto& call : calls) rows += braced({cpp_string(call), grant}) + ",\n";
    return e.array("PermissionEntry", rows);
  };
  const std::string granted = table(r.granted);
  const std::string denied = table(r.denied);

  std::ostringstream file;
  file << "// Generated by resolve_permissions from config/. Do not edit.\n"
       << "#include \"core/permissions.h\"\n\nnamespace velkora {\nnamespace {\n"
       << e.out().str() << "}  // namespace\n\n"
       << "extern const PermissionTable kPermissionTable = " << granted << ";\n"
       << "extern const PermissionTable kDeniedCommands = " << denied << ";\n"
       << "extern const std::span<const PermissionManifest> kPermissionCatalogues = " << catalogue_array << ";\n"
       << "\n}  // namespace velkora\n";
  return file.str();
}

int run(const fs::path& config, const fs::path& expected_file, const fs::path& out_file) {
  std::map<std::string, Catalogue> catalogues;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(config / "permissions"))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Catalogue c = read_catalogue(f);
    const std::string name = c.name;
    if (!catalogues.emplace(name, std::move(c)).second) throw Fault("catalogue " + name + " appears twice");
  }

  const json cap = read_json(config / "capabilities" / "main-capability.json");
  if (!cap.is_object() || cap.value("local", false) != true || cap.contains("remote"))
    throw Fault("main-capability: only local pages can be granted");
  const auto windows = strings(cap.value("windows", json::array()), "main-capability windows");
  if (windows.empty()) throw Fault("main-capability names no window");
  if (cap.contains("scope")) throw Fault("main-capability: scope entries cannot be granted");

  Resolver resolver(catalogues);
  for (const auto& id : strings(cap.value("permissions", json::array()), "main-capability permissions")) {
    std::vector<std::string> trail;
    resolver.expand(id, trail);
  }
  const Resolution& r = resolver.result;

  std::ifstream in(expected_file);
  if (!in) throw Fault("cannot read " + expected_file.string());
  std::set<std::string> expected;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) expected.insert(line);
  if (r.granted != expected) {
    std::ostringstream msg;
    msg << "main-capability resolves to " << r.granted.size() << " call names, expected " << expected.size();
    for (const auto& c : r.granted)
      if (!expected.count(c)) msg << "\n  granted but not expected: " << c;
    for (const auto& c : expected)
      if (!r.granted.count(c)) msg << "\n  expected but not granted: " << c;
    throw Fault(msg.str());
  }

  velkora::tools::write_if_changed(out_file, emit(catalogues, windows, r));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: resolve_permissions CONFIG_DIR EXPECTED_COMMANDS_FILE OUT_SOURCE\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "resolve_permissions: " << e.what() << "\n";
    std::error_code ignored;
    fs::remove(argv[3], ignored);
    return 1;
  }
}
