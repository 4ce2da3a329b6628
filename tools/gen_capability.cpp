// Build step: turns the capability of window "main" (config/capability-main.json) into C++ tables.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

static std::string literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_capability <capability.json> <out.cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  Json doc = Json::parse(in);
  std::ofstream out(argv[2]);
  out << "// Generated from " << argv[1] << " at build time. Do not edit.\n#include <cstddef>\n"
      << "namespace velmar::fw::generated {\n"
      << "struct GrantRow { const char* key; int scope_id; };\n"
      << "struct ScopeRow { int id; const char* json; };\n"
      << "struct GlobalRow { const char* ns; const char* json; };\n";
  std::size_t n = 0;
  out << "extern const GrantRow kGrants[] = {\n";
  for (auto& [key, grants] : doc.at("commands").items()) {
    for (auto& g : grants) {
      out << "  {" << literal(key) << ", " << g.value("scope", 0) << "},\n";
      ++n;
    }
  }
  out << "};\nextern const std::size_t kGrantCount = " << n << ";\n";
  out << "extern const ScopeRow kScopes[] = {\n";
  for (auto& [id, scope] : doc.at("scopes").items()) out << "  {" << id << ", " << literal(scope.dump()) << "},\n";
  out << "};\nextern const std::size_t kScopeCount = " << doc.at("scopes").size() << ";\n";
  out << "extern const GlobalRow kGlobals[] = {\n";
  for (auto& [ns, scope] : doc.at("global").items())
    out << "  {" << literal(ns) << ", " << literal(scope.dump()) << "},\n";
  out << "};\nextern const std::size_t kGlobalCount = " << doc.at("global").size() << ";\n";
  out << "extern const char* const kWindows[] = {";
  for (auto& w : doc.at("windows")) out << literal(w.get<std::string>()) << ", ";
  out << "};\nextern const std::size_t kWindowCount = " << doc.at("windows").size() << ";\n}\n";
  return out.good() ? 0 : 1;
}
