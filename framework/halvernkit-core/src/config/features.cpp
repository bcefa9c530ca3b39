/*
 * Reads the feature settings: FEATURE_STORE picks the memory, database or a custom store by name,
 * and DB_FEATURE_CONNECTION and DB_FEATURE_TABLE give the connection and table names.
 */
#include <halvern/config/features.hpp>

#include <halvern/str/ascii.hpp>

namespace halvern::config::features {

std::expected<FeatureStore, env::Problem> parse_store(std::string_view text) {
    if (text.empty()) return std::unexpected(env::Problem{std::string(text), "a feature store name"});
    // Names are lowercased, so `Memory` selects the memory store, and a custom name is kept in
    // lowercase.
    std::string name = str::ascii::lower(text);
    if (name == "memory") return FeatureStore{FeatureStore::Kind::memory, {}};
    if (name == "database") return FeatureStore{FeatureStore::Kind::database, {}};
    return FeatureStore{FeatureStore::Kind::custom, std::move(name)};
}

namespace {

// `FEATURE_STORE=` (or an empty quoted text) names no store; read as unset, it would quietly mean
// the database store.
bool set_but_empty(env::Reading& env, std::string_view name) {
    const auto it = env.values().find(std::string(name));
    if (it == env.values().end()) return false;
    const std::string_view value = it->second;
    return value.empty() || value == "\"\"" || value == "''";
}

}  // namespace

Features Features::from_env(env::Reading& env) {
    Features features;
    if (set_but_empty(env, "FEATURE_STORE")) {
        // The empty value is reported with the same problem that parse_store gives for empty text.
        env::record_read_failure(env, "FEATURE_STORE", "", env::reason_text(parse_store("").error()));
    } else if (auto store = env::read_with(env, "FEATURE_STORE", parse_store)) {
        features.store = std::move(*store);
    }
    // An unset connection stays none, while an unset table leaves the table Features holds by
    // default.
    features.connection = env::read_text(env, "DB_FEATURE_CONNECTION");
    if (auto table = env::read_text(env, "DB_FEATURE_TABLE")) features.table = std::move(*table);
    return features;
}

}  // namespace halvern::config::features
