/*
 * Test helpers for writing a file, parsing JSON that is known to be valid, and a type whose JSON
 * conversion always fails.
 */
#pragma once

#include <halvern/json/convert.hpp>
#include <halvern/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <string_view>

namespace halvern::inertia::test {

/// A value the JSON writer refuses.
struct Unwritable {};

// std::ofstream truncates an existing file.
inline void write_file(const std::filesystem::path& path, std::string_view text) { std::ofstream(path) << text; }

// The parse result is dereferenced unchecked, so the text must be valid JSON.
inline json::Value parse_json(std::string_view text) { return *json::parse(text); }

}  // namespace halvern::inertia::test

template <>
struct halvern::json::Convert<halvern::inertia::test::Unwritable> {
    // Always returns the error "no JSON form".
    static Expected<Value> to_json(const halvern::inertia::test::Unwritable&) {
        return std::unexpected(Error::custom("no JSON form"));
    }
};
