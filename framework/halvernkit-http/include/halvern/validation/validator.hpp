#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/field_value.hpp>
#include <halvern/validation/messages.hpp>
#include <halvern/validation/rule_set.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvern::http::request {
class Request;
}

namespace halvern::validation {

/// The typed reader's marks: a key whose reading failed, with true for a value of the wrong type
/// and false for a missing or null value where one was needed.
using FailedKeys = std::map<std::string, bool, std::less<>>;

/// What the rules of one field are evaluated with.
class FieldContext {
public:
    std::string own_key;
    std::string full_key;
    std::string prefix;
    /// The field's node in the raw input, or nullptr. When the typed value is a text that differs
    /// from the raw string (the form prepared it), this points at `prepared`.
    const decoded::Decoded* raw = nullptr;
    decoded::Decoded prepared;
    const decoded::DecodedMap* input = nullptr;
    const Rules* rules = nullptr;
    const FieldValue* record = nullptr;
    http::request::Request* request_ptr = nullptr;
    const messages::Customisation* display = nullptr;
    std::optional<std::string> message_override;
    bool null_is_absent = false;
    /// The typed comparer the record holds for this field, when the value comes from a record
    /// built for typed comparison; `confirmed` reads the companion through it.
    std::shared_ptr<const typed::FieldMatcher> matcher;

    /// Whether the field is in the raw input.
    [[nodiscard]] bool present() const noexcept { return raw != nullptr; }
    /// The request, or the error naming `rule` when the run has none.
    [[nodiscard]] Result<http::request::Request*> request(std::string_view rule) const;
    /// Another field of this level by its dotted key: its typed value, else its raw node as an
    /// input value, else `missing`.
    [[nodiscard]] FieldValue other_value(std::string_view key) const;
    [[nodiscard]] const decoded::Decoded* other_raw(std::string_view key) const;
    [[nodiscard]] bool other_present(std::string_view key) const { return other_raw(key) != nullptr; }
    /// The label of another key: its field's label, else the default label of its full key.
    [[nodiscard]] std::string label_of(std::string_view key) const;
    /// The labels of `keys` joined by " / ".
    [[nodiscard]] std::string labels(const std::vector<std::string>& keys) const;
    /// The node of the field's "_confirmation" companion beside it, or nullptr.
    [[nodiscard]] const decoded::Decoded* confirmation_value() const;
    /// The message of `failure` rendered for this field.
    [[nodiscard]] std::string render(const messages::RuleMessage& failure) const;

    /// The field's value as the rules see it.
    [[nodiscard]] const FieldValue& value() const noexcept { return borrowed_ != nullptr ? *borrowed_ : owned_; }
    /// Borrows `value` (a record's field, or an entry of the level above), which outlives the context.
    void borrow_value(const FieldValue& value) noexcept { borrowed_ = &value; }
    void set_value(FieldValue value) {
        owned_ = std::move(value);
        borrowed_ = nullptr;
    }

private:
    const FieldValue* borrowed_ = nullptr;
    FieldValue owned_;
};

/// What one validation run fills: the failures by full key in the order found, the keys whose
/// field stopped, the display settings of the fields reached and the aliases used.
class Validator {
public:
    static constexpr std::size_t kMaxKeys = 1000;
    using Failures = std::vector<std::pair<std::string, std::vector<std::string>>>;

    [[nodiscard]] const Failures& failures() const noexcept { return failures_; }
    [[nodiscard]] Failures take_failures() && { return std::move(failures_); }
    [[nodiscard]] const std::vector<std::string>& stopped() const noexcept { return stopped_; }
    [[nodiscard]] bool is_full() const noexcept { return failures_.size() >= kMaxKeys; }
    [[nodiscard]] bool has_failures(std::string_view key) const noexcept;
    [[nodiscard]] bool is_stopped(std::string_view key) const noexcept;
    /// Appends `text` under `key` unless the key already holds that text.
    void add_failure(std::string_view key, std::string text);
    void register_settings(const std::string& key, const messages::Customisation& display);
    [[nodiscard]] const messages::Customisation* settings(std::string_view key) const noexcept;
    void add_alias(std::string key, std::string full_key);
    /// `key` with each prefix that an alias names replaced by the alias's full key.
    [[nodiscard]] std::string resolve_alias(std::string_view key) const;
    void add_stopped(std::string key) { stopped_.push_back(std::move(key)); }

    /// Runs `rules` over a level: its fields in declaration order, the rules of each one at a
    /// time, then what lies below them.
    [[nodiscard]] task::Task<Result<>> run(const Rules& rules, const FieldValue* record, const decoded::DecodedMap& input,
                                           const FailedKeys& failed, http::request::Request* request,
                                           std::string prefix);

private:
    Failures failures_;
    std::vector<std::string> stopped_;
    std::map<std::string, messages::Customisation, std::less<>> settings_;
    std::map<std::string, std::string, std::less<>> aliases_;
};

/// One validation run from the top level.
[[nodiscard]] task::Task<Result<Validator>> validate(const Rules& rules, const FieldValue* record,
                                                     const decoded::DecodedMap& input, const FailedKeys& failed,
                                                     http::request::Request* request);

/// Whether `text` is empty once spaces, tabs, line breaks, NUL and vertical tabs are trimmed.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

}  // namespace halvern::validation
