#pragma once

#include <fmt/format.h>

#include <string>

namespace halvern::db {

/// A lookup that requires a row found none. Answers 404 where it reaches a response.
struct RecordNotFound {};
/// A lookup that requires exactly one row found several. Answers 500.
struct MultipleRecordsFound {};

void format_debug(std::string& out, const RecordNotFound& error);
void format_debug(std::string& out, const MultipleRecordsFound& error);

}  // namespace halvern::db

template <>
struct fmt::formatter<halvern::db::RecordNotFound> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::db::RecordNotFound&, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format("No query results.", ctx);
    }
};
template <>
struct fmt::formatter<halvern::db::MultipleRecordsFound> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const halvern::db::MultipleRecordsFound&, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format("several records match the query", ctx);
    }
};
