/*
 * Validates and names broadcast channels. A channel keeps its kind and its name without the
 * prefix, and full_name puts the prefix back: none for public channels, private- or presence-. A
 * name must be non-empty, use only ASCII letters, digits and the listed punctuation, and fit in
 * 200 bytes together with its prefix.
 */
#include <halvern/broadcast/channel.hpp>

#include <halvern/str/ascii.hpp>

#include <fmt/format.h>

namespace halvern::broadcast {
namespace {

constexpr std::size_t kMaxChannelBytes = 200;
constexpr std::string_view kChannelPunctuation = "_-=@,.;";

}  // namespace

std::string_view prefix_of(ChannelKind kind) noexcept {
    switch (kind) {
        case ChannelKind::Public: return "";
        case ChannelKind::Private: return "private-";
        case ChannelKind::Presence: return "presence-";
    }
    return "";
}

bool is_valid_channel_name(std::string_view prefix, std::string_view name) noexcept {
    // The limit counts the prefix: presence- takes 9 bytes, so a presence channel name may have at
    // most 191.
    if (name.empty() || prefix.size() + name.size() > kMaxChannelBytes) return false;
    for (char c : name) {
        if (!str::ascii::is_alphanumeric(c) && kChannelPunctuation.find(c) == std::string_view::npos) return false;
    }
    return true;
}

Result<Channel> Channel::make(ChannelKind kind, std::string name, std::source_location location) {
    std::string_view prefix = prefix_of(kind);
    // An invalid name becomes a 500 error located where the channel was made, rather than a panic.
    if (!is_valid_channel_name(prefix, name)) {
        return std::unexpected(error::Error::with_status(
            500,
            fmt::format("the broadcast channel `{}{}` must contain ASCII letters, digits, or _ - = @ , . ;, up to 200 "
                        "bytes including its prefix",
                        prefix, name),
            location));
    }
    return Channel(std::move(name), kind);
}

Result<Channel> Channel::public_(std::string name, std::source_location location) {
    return make(ChannelKind::Public, std::move(name), location);
}
Result<Channel> Channel::private_(std::string name, std::source_location location) {
    return make(ChannelKind::Private, std::move(name), location);
}
Result<Channel> Channel::presence(std::string name, std::source_location location) {
    return make(ChannelKind::Presence, std::move(name), location);
}

std::string Channel::full_name() const { return fmt::format("{}{}", prefix_of(kind_), name_); }

std::string_view to_string(ChannelType type) noexcept {
    switch (type) {
        case ChannelType::public_: return "public";
        case ChannelType::private_: return "private";
        case ChannelType::presence: return "presence";
        case ChannelType::encrypted_private: return "encrypted-private";
    }
    // Values outside the enumeration are named public.
    return "public";
}

}  // namespace halvern::broadcast
