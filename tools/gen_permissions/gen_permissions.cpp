// Build step: turns web/config/capabilities.json into the C++ source of the permission table, so
// the program carries the table and reads no file at run time.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace {

bool plain_name(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::cerr << "gen_permissions: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: gen_permissions CAPABILITIES.json OUT.cpp");
    std::ifstream in(argv[1]);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    auto doc = nlohmann::ordered_json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("capabilities") || !doc["capabilities"].is_array()) {
        return fail("expected an object with a \"capabilities\" array");
    }

    std::ostringstream out;
    out << "// Generated from web/config/capabilities.json by gen_permissions. Do not edit.\n"
        << "#include \"shell/permissions.h\"\n\n"
        << "namespace tarnwick::shell {\nnamespace {\n\n";
    std::size_t index = 0;
    std::ostringstream list;
    for (const auto& capability : doc["capabilities"]) {
        if (!capability.contains("identifier") || !capability["identifier"].is_string() ||
            !capability.contains("windows") || !capability["windows"].is_array() ||
            !capability.contains("commands") || !capability["commands"].is_object()) {
            return fail("each capability needs \"identifier\", \"windows\" and \"commands\"");
        }
        out << "constexpr std::string_view WINDOWS_" << index << "[] = {";
        for (const auto& label : capability["windows"]) {
            if (!label.is_string() || !plain_name(label.get<std::string>()))
                return fail("bad window label");
            out << "\"" << label.get<std::string>() << "\", ";
        }
        out << "};\n";
        std::set<std::string> seen;
        out << "constexpr std::string_view COMMANDS_" << index << "[] = {\n";
        for (const auto& [service, commands] : capability["commands"].items()) {
            if (!plain_name(service) || !commands.is_array()) return fail("bad service " + service);
            for (const auto& command : commands) {
                if (!command.is_string() || !plain_name(command.get<std::string>())) {
                    return fail("bad command in service " + service);
                }
                auto name = "plugin:" + service + "|" + command.get<std::string>();
                if (!seen.insert(name).second) return fail("listed twice: " + name);
                out << "    \"" << name << "\",\n";
            }
        }
        out << "};\n\n";
        auto identifier = capability["identifier"].get<std::string>();
        if (!plain_name(identifier)) return fail("bad capability identifier");
        list << "    Capability{\"" << identifier << "\", WINDOWS_" << index << ", COMMANDS_"
             << index << "},\n";
        ++index;
    }
    out << "constexpr Capability CAPABILITIES[] = {\n"
        << list.str() << "};\n\n"
        << "}  // namespace\n\n"
        << "const PermissionTable& permission_table() {\n"
        << "    static const PermissionTable table{CAPABILITIES};\n"
        << "    return table;\n}\n\n"
        << "}  // namespace tarnwick::shell\n";

    std::string text = out.str();
    std::ofstream file(argv[2], std::ios::trunc);
    file << text;
    return file ? 0 : fail(std::string("cannot write ") + argv[2]);
}
