#pragma once

#include <halvern/config/env.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::config::features {

/// Where feature flags are kept: memory, the database, or a custom store by name.
struct FeatureStore {
    enum class Kind { memory, database, custom };
    Kind kind = Kind::database;
    std::string name;  ///< the custom store's name; empty for the other two
    bool operator==(const FeatureStore&) const = default;
};

/// The flag store and, for the database store, its connection and table. Default-constructed:
/// table "features", the default connection, the database store.
struct Features {
    std::string table = "features";
    std::optional<std::string> connection;
    FeatureStore store;

    /// `FEATURE_STORE` through `parse_store`, `DB_FEATURE_CONNECTION`, `DB_FEATURE_TABLE`. A
    /// `FEATURE_STORE` set to the empty text is a problem of the environment, not an unset one.
    [[nodiscard]] static Features from_env(env::Reading& env);

    bool operator==(const Features&) const = default;
};

/// The text in ASCII lower case: "memory", "database", else a custom store of that name; the empty
/// text is refused with the accepted words "a feature store name".
[[nodiscard]] std::expected<FeatureStore, env::Problem> parse_store(std::string_view text);

}  // namespace halvern::config::features
