#include <halvern/validation/messages.hpp>

#include <gtest/gtest.h>

namespace {

using halvern::validation::messages::default_message;

TEST(DefaultMessage, FollowsTheTableAndFallsBack) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"required", "The :attribute field is required."},
        {"Required", "The :attribute field is invalid."},
        {"", "The :attribute field is invalid."},
        {"required ", "The :attribute field is invalid."},
        {"current_password", "The password is incorrect."},
        {"min_value", "The :attribute field must be at least :min."},
        {"max_kilobytes", "The :attribute field must not be greater than :max kilobytes."},
        {"accepted", "The :attribute field must be accepted."},
        {"date", "The :attribute field must be a valid date."},
        {"datetime", "The :attribute field must be a valid date."},
        {"not_regex", "The :attribute field format is invalid."},
        {"exists", "The selected :attribute is invalid."},
        {"selected", "The selected :attribute is invalid."},
        {"allowed_keys", "The :attribute field must only contain the following keys: :values."},
    };
    for (const auto& [key, text] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(default_message(key), text);
    }
    EXPECT_EQ(halvern::validation::messages::message_count(), 116u);
}

}  // namespace
