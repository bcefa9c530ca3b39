/*
 * Checks name lookup over flag declarations: suggestions for names that differ from a declared one
 * only in hyphens and underscores, exact-name lookup in test lists and in the registry from
 * support/flags.hpp, and the boot problem reported when two declarations share a name.
 */
#include <halvern/feature/declare.hpp>

#include "support/flags.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvern::feature {
namespace {

// Default resolver yielding an empty JSON value, enough for declarations whose values these tests
// never read.
task::Task<Result<json::Value>> no_default(std::string) { co_return json::Value(); }
std::string_view first_type() { return "app::flags::First"; }
std::string_view second_type() { return "app::flags::Second"; }

// Each declaration gets first_type, no_default and application_wide false.
std::vector<FlagDeclaration> flags_named(std::initializer_list<std::string_view> names) {
    std::vector<FlagDeclaration> flags;
    for (std::string_view name : names) flags.push_back({name, &first_type, &no_default, false});
    return flags;
}

struct SuggestCase {
    std::string_view label;
    std::vector<std::string_view> declared;
    std::string_view name;
    std::optional<std::string> suggestion;
};

TEST(FlagSuggestion, DiffersOnlyInHyphensAndUnderscores) {
    // In the last case both declared names match; a-b_c is chosen because '-' sorts before '_' in
    // byte order.
    const SuggestCase cases[] = {
        {"nothing declared", {}, "dark_mode", std::nullopt},
        {"hyphen for underscore", {"dark_mode"}, "dark-mode", "dark_mode"},
        {"underscore for hyphen", {"new-checkout"}, "new_checkout", "new-checkout"},
        {"the exact name is skipped", {"dark_mode"}, "dark_mode", std::nullopt},
        {"case differs", {"dark_mode"}, "Dark-Mode", std::nullopt},
        {"first in byte order", {"a_b-c", "a-b_c"}, "a_b_c", "a-b_c"},
    };
    for (const SuggestCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FlagDeclaration> flags;
        for (std::string_view name : c.declared) flags.push_back({name, &first_type, &no_default, false});
        EXPECT_EQ(suggest_in(flags, c.name), c.suggestion);
        // declared_in must find a flag exactly when the name is declared verbatim, so a suggested
        // near-miss is still not found.
        EXPECT_EQ(declared_in(flags, c.name) != nullptr,
                  std::find(c.declared.begin(), c.declared.end(), c.name) != c.declared.end());
    }
}

TEST(FlagRegistry, FindsTheDeclaredFlagsByExactName) {
    const FlagDeclaration* dark = declared("dark_mode");
    ASSERT_NE(dark, nullptr);
    EXPECT_EQ(dark->type_name(), "halvern::feature::fakes::DarkMode");
    EXPECT_FALSE(dark->application_wide);
    ASSERT_NE(declared("banner"), nullptr);
    EXPECT_TRUE(declared("banner")->application_wide);
    EXPECT_EQ(declared("Dark_Mode"), nullptr);
    EXPECT_EQ(suggest("dark-mode"), "dark_mode");
    EXPECT_EQ(duplicate_problem(), std::nullopt);
}

TEST(FlagRegistry, TwoDeclarationsOfOneNameAreABootProblem) {
    std::vector<FlagDeclaration> flags = flags_named({"beta", "alpha"});
    EXPECT_EQ(duplicate_problem_in(flags), std::nullopt);
    // The duplicate differs in type and application_wide yet still collides, and the message names
    // both types.
    flags.push_back({"beta", &second_type, &no_default, true});
    EXPECT_EQ(duplicate_problem_in(flags), "the features `app::flags::First` and `app::flags::Second` are all named "
                                           "`beta`: give each its own `HALVERN_FLAG(..)`");
}

}  // namespace
}  // namespace halvern::feature
