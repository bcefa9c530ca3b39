#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>

#include <expected>
#include <source_location>
#include <string>
#include <string_view>

// Broadcast channels: their kinds, with the prefixes their full names carry, and the rules of a
// valid name.
namespace halvern::broadcast {

enum class ChannelKind { Public, Private, Presence };

/// The prefix of a kind's full names: none, "private-", "presence-".
[[nodiscard]] std::string_view prefix_of(ChannelKind kind) noexcept;

/// A valid channel: a name without its prefix, of ASCII letters, digits and "_-=@,.;", not empty,
/// at most 200 bytes with its prefix.
class Channel {
public:
    /// The channel, or a 500 error naming the full name and the rules.
    [[nodiscard]] static Result<Channel> public_(std::string name,
                                                 std::source_location location = std::source_location::current());
    [[nodiscard]] static Result<Channel> private_(std::string name,
                                                  std::source_location location = std::source_location::current());
    [[nodiscard]] static Result<Channel> presence(std::string name,
                                                  std::source_location location = std::source_location::current());
    [[nodiscard]] static Result<Channel> make(ChannelKind kind, std::string name,
                                              std::source_location location = std::source_location::current());

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] ChannelKind kind() const noexcept { return kind_; }
    /// The prefix followed by the name.
    [[nodiscard]] std::string full_name() const;

private:
    Channel(std::string name, ChannelKind kind) noexcept : name_(std::move(name)), kind_(kind) {}

    std::string name_;
    ChannelKind kind_;
};

/// Whether `prefix` followed by `name` is a valid channel name.
[[nodiscard]] bool is_valid_channel_name(std::string_view prefix, std::string_view name) noexcept;

/// A channel's kind as a page's live channels carry it, written by its name.
enum class ChannelType { public_, private_, presence, encrypted_private };

/// "public", "private", "presence", "encrypted-private".
[[nodiscard]] std::string_view to_string(ChannelType type) noexcept;

}  // namespace halvern::broadcast

template <>
struct halvern::json::Convert<halvern::broadcast::ChannelType> {
    static Expected<Value> to_json(halvern::broadcast::ChannelType type) {
        return Value(std::string(halvern::broadcast::to_string(type)));
    }
};
