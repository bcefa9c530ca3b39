#pragma once

#include <halvern/json/value.hpp>

#include <string>
#include <utility>

namespace halvern::slack::text {

/// A Block Kit text object: plain text or markdown ("mrkdwn"), holding one text.
class Text {
public:
    enum class Kind { plain, markdown };

    /// A plain text object holding a copy of `text`.
    [[nodiscard]] static Text plain(std::string text) { return Text(Kind::plain, std::move(text)); }
    /// A markdown text object holding a copy of `text`.
    [[nodiscard]] static Text markdown(std::string text) { return Text(Kind::markdown, std::move(text)); }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }

    /// {"type": "plain_text" or "mrkdwn", "text": the text}.
    [[nodiscard]] json::Value to_json() const;

    friend bool operator==(const Text&, const Text&) = default;

private:
    Text(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace halvern::slack::text
