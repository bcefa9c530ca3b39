#pragma once

#include "names.hpp"

#include <halvern/view/jinja/lang/environment.hpp>

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang {

// Holds everything an Environment owns: its settings, its globals in insertion order, its filter
// and test tables, and the parsed-template cache. The find_ helpers return a pointer into these
// tables, or null when the name is absent.
struct Environment::Impl {
    bool debug = false;
    Loader loader;
    AutoEscapeCallback auto_escape;
    Formatter formatter;
    std::vector<std::pair<std::string, Value>> globals;
    std::map<std::string, Filter, std::less<>> filters;
    std::map<std::string, Test, std::less<>> tests;

    // Parsed templates by name, each parsed once for the environment's life.
    mutable std::shared_mutex cache_lock;
    // Mutable so that the const get_template can fill it. The transparent comparator lets a
    // string_view key be looked up without building a std::string.
    mutable std::map<std::string, std::shared_ptr<const Template>, std::less<>> cache;

    // Unlike the exact match in add_global, lookup compares names through same_name.
    const Value* find_global(std::string_view name) const noexcept {
        for (const auto& [key, value] : globals) {
            if (detail::same_name(key, name)) return &value;
        }
        return nullptr;
    }
    const Filter* find_filter(std::string_view name) const noexcept {
        auto found = filters.find(name);
        return found == filters.end() ? nullptr : &found->second;
    }
    const Test* find_test(std::string_view name) const noexcept {
        auto found = tests.find(name);
        return found == tests.end() ? nullptr : &found->second;
    }
    AutoEscape escape_for(std::string_view name) const {
        // With no callback set, every template is HTML-escaped.
        return auto_escape ? auto_escape(name) : AutoEscape::html;
    }
};

}  // namespace halvern::view::jinja::lang
