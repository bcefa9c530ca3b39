#pragma once

#include <halvern/broadcast/channel.hpp>
#include <halvern/inertia/ordered.hpp>
#include <halvern/inertia/props/scroll.hpp>
#include <halvern/json/error.hpp>
#include <halvern/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The page object: what every Inertia page request ends in, and its JSON form, which is the wire
// contract with the front end.
namespace halvern::inertia::page {

using props::scroll::ScrollMetadata;

using broadcast::ChannelType;

struct LiveChannel {
    std::string name;
    ChannelType type = ChannelType::public_;
    friend bool operator==(const LiveChannel&, const LiveChannel&) = default;
};

struct LiveListener {
    LiveChannel channel;
    std::vector<std::string> events;
    friend bool operator==(const LiveListener&, const LiveListener&) = default;
};

struct LiveState {
    std::vector<LiveListener> listeners;
    std::optional<std::uint64_t> throttle;
    friend bool operator==(const LiveState&, const LiveState&) = default;
};

struct OnceState {
    std::string prop;
    /// Milliseconds since the Unix epoch; none for a copy that never expires.
    std::optional<std::uint64_t> expires_at;
    friend bool operator==(const OnceState&, const OnceState&) = default;
};

struct ScrollEntry {
    ScrollMetadata metadata;
    bool reset = false;
    friend bool operator==(const ScrollEntry&, const ScrollEntry&) = default;
};

/// How the front end treats individual props. Written flattened into the page object; empty
/// lists and maps are left out.
struct Metadata {
    std::vector<std::string> shared_props;
    std::vector<std::string> merge_props;
    std::vector<std::string> prepend_props;
    std::vector<std::string> deep_merge_props;
    std::vector<std::string> match_props_on;
    Ordered<std::vector<std::string>> deferred_props;
    std::vector<std::string> rescued_props;
    Ordered<ScrollEntry> scroll_props;
    Ordered<OnceState> once_props;
    Ordered<LiveState> live_props;
    friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Page {
    std::string component;
    json::Object props;
    std::string url;
    std::string version;
    Metadata metadata;
    json::Object flash;
    bool preserve_big_integers = false;
    bool clear_history = false;
    bool encrypt_history = false;
    bool preserve_fragment = false;
};

/// The page object as a JSON object: members in the protocol's order, empty metadata and false
/// flags left out.
[[nodiscard]] json::Value to_value(const Page& page);
/// The same, moving the props and the flash instead of copying them.
[[nodiscard]] json::Value to_value(Page&& page);
/// The page object as compact JSON text. Reports an error, though a page of JSON values always
/// writes.
[[nodiscard]] json::Expected<std::string> to_text(const Page& page);
[[nodiscard]] json::Expected<std::string> to_text(Page&& page);

/// `value` with every integer beyond 2^53 - 1 in magnitude (that still fits 64 bits) replaced by
/// {"$bigint": "<digits>"}, recursively; keys, order and every other value kept.
[[nodiscard]] json::Value wrap_big_integers(json::Value value);

}  // namespace halvern::inertia::page
