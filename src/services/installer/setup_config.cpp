#include "services/installer/setup_config.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "services/installer/http.h"

namespace tarnwick::services {
namespace {

using json = nlohmann::json;
const std::string DECODE_ERROR = "error decoding response body";

const std::set<std::string> COMPONENT_NAMES = {"laragon", "php", "phpmyadmin"};
const std::set<std::string> COMPONENT_KEYS = {"url", "version", "is_exe", "target_subfolder"};

// nlohmann keeps the last of two equal keys without a word, so the parser reports every key and
// a listed key seen twice in the same object spoils the document.
class DuplicateKeyWatch {
  public:
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                objects_.push_back({kind_of_new_object(depth), {}});
                break;
            case json::parse_event_t::object_end:
                objects_.pop_back();
                break;
            case json::parse_event_t::key: {
                const std::string& key = parsed.get_ref<const std::string&>();
                last_key_.resize(static_cast<std::size_t>(depth) + 1);
                last_key_[static_cast<std::size_t>(depth)] = key;
                auto& object = objects_.back();
                const auto& listed = object.kind == Kind::top         ? COMPONENT_NAMES
                                     : object.kind == Kind::component ? COMPONENT_KEYS
                                                                      : EMPTY;
                if (listed.contains(key) && !object.seen.insert(key).second) duplicate = true;
                break;
            }
            default:
                break;
        }
        return true;
    }
    bool duplicate = false;

  private:
    enum class Kind { top, component, other };
    struct Object {
        Kind kind;
        std::set<std::string> seen;
    };
    // The root object is the document; an object that is the value of a listed key of the root
    // is a component; anything else is outside the rules.
    Kind kind_of_new_object(int depth) const {
        if (objects_.empty()) return Kind::top;
        // The value of a key of the root starts at depth 1; an object inside an array there
        // starts deeper.
        if (objects_.size() == 1 && depth == 1 && last_key_.size() > 1 &&
            COMPONENT_NAMES.contains(last_key_[1]))
            return Kind::component;
        return Kind::other;
    }
    static inline const std::set<std::string> EMPTY;
    std::vector<Object> objects_;
    std::vector<std::string> last_key_;
};

std::expected<InstallComponent, std::string> decode_component(const json& document,
                                                              const char* name) {
    auto found = document.find(name);
    if (found == document.end() || !found->is_object()) return std::unexpected(DECODE_ERROR);
    const json& object = *found;
    InstallComponent component;
    auto url = object.find("url");
    auto version = object.find("version");
    if (url == object.end() || !url->is_string() || version == object.end() ||
        !version->is_string())
        return std::unexpected(DECODE_ERROR);
    component.url = url->get<std::string>();
    component.version = version->get<std::string>();
    if (auto is_exe = object.find("is_exe"); is_exe != object.end() && !is_exe->is_null()) {
        if (!is_exe->is_boolean()) return std::unexpected(DECODE_ERROR);
        component.is_exe = is_exe->get<bool>();
    }
    if (auto subfolder = object.find("target_subfolder");
        subfolder != object.end() && !subfolder->is_null()) {
        if (!subfolder->is_string()) return std::unexpected(DECODE_ERROR);
        component.target_subfolder = subfolder->get<std::string>();
    }
    return component;
}

}  // namespace

std::expected<SetupConfig, std::string> decode_setup_config(std::string_view body) {
    DuplicateKeyWatch watch;
    json document = json::parse(body, std::ref(watch), /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object() || watch.duplicate)
        return std::unexpected(DECODE_ERROR);
    SetupConfig config;
    auto laragon = decode_component(document, "laragon");
    if (!laragon) return std::unexpected(laragon.error());
    auto php = decode_component(document, "php");
    if (!php) return std::unexpected(php.error());
    auto phpmyadmin = decode_component(document, "phpmyadmin");
    if (!phpmyadmin) return std::unexpected(phpmyadmin.error());
    return SetupConfig{std::move(*laragon), std::move(*php), std::move(*phpmyadmin)};
}

std::expected<SetupConfig, std::string> fetch_setup_config(const std::string& url) {
    // The status is not looked at: an error page fails as a document that does not decode.
    auto body = http_get_body(url, SETUP_CONFIG_LIMIT);
    if (!body) return std::unexpected(body.error());
    return decode_setup_config(*body);
}

}  // namespace tarnwick::services
