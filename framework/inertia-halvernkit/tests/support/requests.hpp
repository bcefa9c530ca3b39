/*
 * Test helpers for building InertiaRequest values from a method, a target and literal headers, and
 * an in-memory SessionAccess that keeps values in a map.
 */
#pragma once

#include <halvern/http/headers.hpp>
#include <halvern/http/uri.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/inertia/session.hpp>
#include <halvern/json/value.hpp>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace halvern::inertia::test {

using Headers = std::initializer_list<std::pair<std::string, std::string>>;

inline http::headers::HeaderMap header_map(Headers headers) {
    http::headers::HeaderMap map;
    // append is called for each pair in order, so a name given twice is added twice.
    for (const auto& [name, value] : headers) map.append(name, value);
    return map;
}

inline request::InertiaRequest make_request(std::string method, std::string target, Headers headers = {}) {
    // The parse result is dereferenced without a check, so the target must be a valid URI.
    return request::InertiaRequest(std::move(method), *http::uri::Uri::parse(target), header_map(headers));
}

/// A session in memory: keys are whole strings (no dotted paths), which is all the package uses.
class MemorySession final : public session::SessionAccess {
public:
    task::Task<std::optional<json::Value>> get(std::string key) override {
        auto found = values.find(key);
        // A missing key yields nullopt, and the map is not changed.
        if (found == values.end()) co_return std::nullopt;
        co_return found->second;
    }
    task::Task<void> put(std::string key, json::Value value) override {
        values[key] = std::move(value);
        co_return;
    }
    // Returns the value and removes it, so a second pull of the same key yields nullopt.
    task::Task<std::optional<json::Value>> pull(std::string key) override {
        auto found = values.find(key);
        if (found == values.end()) co_return std::nullopt;
        json::Value value = std::move(found->second);
        values.erase(found);
        co_return value;
    }
    task::Task<void> forget(std::string key) override {
        // Erasing a missing key does nothing.
        values.erase(key);
        co_return;
    }

    // Public so that tests can seed values before a call and inspect them after it.
    std::map<std::string, json::Value> values;
};

}  // namespace halvern::inertia::test
