/*
 * Declares the inspire command as a stateless type for the command macro: definition gives its
 * name and help text, from_matches builds it without reading any argument, and handle does the
 * work.
 */
#pragma once

#include <halvern/console/command.hpp>
#include <halvern/console/console.hpp>
#include <halvern/console/parser/command.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <string_view>

namespace app::console::inspire {

/// `inspire`: writes one inspiring quote on standard output.
struct inspire {
    static halvern::console::parser::Command definition() {
        return halvern::console::parser::Command("inspire").about("Display an inspiring quote...");
    }
    static std::expected<inspire, halvern::console::parser::ParseError> from_matches(
        const halvern::console::parser::Matches&) {
        // The command takes no options, so any matches yield the same empty value and parsing
        // never fails.
        return inspire{};
    }
    static std::string_view type_name() { return "app::console::inspire::inspire"; }
    [[nodiscard]] halvern::task::Task<halvern::Result<void>> handle(halvern::console::Console& console);
};

}  // namespace app::console::inspire
