/*
 * Turns a page into the JSON object the Inertia client reads, and can wrap integers too large for
 * a double. Keys are written in a fixed order: component, props, url and version always appear,
 * and metadata lists and true flags only when present. Flash is written only when it is non-empty.
 */
#include <halvern/inertia/page.hpp>

#include <halvern/json/write.hpp>

#include <cstdint>
#include <utility>

namespace halvern::inertia::page {

namespace {

constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;  // 2^53 - 1

// Builds a JSON array of the texts, in order.
json::Value strings(const std::vector<std::string>& texts) {
    json::Array array;
    array.reserve(texts.size());
    for (const std::string& text : texts) array.emplace_back(text);
    return array;
}

// Empty lists are left out rather than written as [].
void put_list(json::Object& out, const char* key, const std::vector<std::string>& texts) {
    if (!texts.empty()) out.insert_or_assign(key, strings(texts));
}

// A missing value becomes JSON null, so "expiresAt" is always present in a once entry.
json::Value optional_integer(const std::optional<std::uint64_t>& value) {
    if (value) return json::Value(*value);
    return nullptr;
}

json::Value listener_value(const LiveListener& listener) {
    json::Object channel;
    channel.insert_or_assign("name", listener.channel.name);
    channel.insert_or_assign("type", broadcast::to_string(listener.channel.type));
    json::Object out;
    out.insert_or_assign("channel", std::move(channel));
    out.insert_or_assign("events", strings(listener.events));
    return out;
}

// Every metadata group is optional and appears only when non-empty. Scroll entries add a "reset"
// flag to the scroll members, and live entries write "throttle" only when one is set.
void put_metadata(json::Object& out, const Metadata& metadata) {
    put_list(out, "sharedProps", metadata.shared_props);
    put_list(out, "mergeProps", metadata.merge_props);
    put_list(out, "prependProps", metadata.prepend_props);
    put_list(out, "deepMergeProps", metadata.deep_merge_props);
    put_list(out, "matchPropsOn", metadata.match_props_on);
    if (!metadata.deferred_props.empty()) {
        json::Object groups;
        for (const auto& [group, paths] : metadata.deferred_props) groups.insert_or_assign(group, strings(paths));
        out.insert_or_assign("deferredProps", std::move(groups));
    }
    put_list(out, "rescuedProps", metadata.rescued_props);
    if (!metadata.scroll_props.empty()) {
        json::Object scroll;
        for (const auto& [path, entry] : metadata.scroll_props) {
            json::Object value;
            props::scroll::append_members(value, entry.metadata);
            value.insert_or_assign("reset", entry.reset);
            scroll.insert_or_assign(path, std::move(value));
        }
        out.insert_or_assign("scrollProps", std::move(scroll));
    }
    if (!metadata.once_props.empty()) {
        json::Object once;
        for (const auto& [key, state] : metadata.once_props) {
            json::Object value;
            value.insert_or_assign("prop", state.prop);
            value.insert_or_assign("expiresAt", optional_integer(state.expires_at));
            once.insert_or_assign(key, std::move(value));
        }
        out.insert_or_assign("onceProps", std::move(once));
    }
    if (!metadata.live_props.empty()) {
        json::Object live;
        for (const auto& [path, state] : metadata.live_props) {
            json::Array listeners;
            for (const LiveListener& listener : state.listeners) listeners.push_back(listener_value(listener));
            json::Object value;
            value.insert_or_assign("listeners", std::move(listeners));
            if (state.throttle) value.insert_or_assign("throttle", *state.throttle);
            live.insert_or_assign(path, std::move(value));
        }
        out.insert_or_assign("liveProps", std::move(live));
    }
}

// Whether a number's digits are an integer beyond the range a double holds exactly.
bool is_big(const json::Number& number) {
    // Digits that fit uint64 are checked first; for example 9007199254740992 is one past the limit
    // and counts as big.
    if (std::optional<std::uint64_t> value = number.to_uint64()) return *value > kMaxSafeInteger;
    if (std::optional<std::int64_t> value = number.to_int64()) {
        // The magnitude of the most negative value does not fit int64; unsigned arithmetic does.
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(*value) : static_cast<std::uint64_t>(*value);
        return magnitude > kMaxSafeInteger;
    }
    // Digits that neither conversion accepts are not counted as big.
    return false;
}

// Props and flash as the caller gives them: copied from a page it keeps, moved from one it doesn't.
template <class Props>
json::Value page_value(const Page& page, Props&& props, Props&& flash) {
    json::Object out;
    // Room for the four keys always present plus common extras, without rehashing.
    out.reserve(8);
    out.insert_or_assign("component", page.component);
    out.insert_or_assign("props", std::forward<Props>(props));
    out.insert_or_assign("url", page.url);
    out.insert_or_assign("version", page.version);
    put_metadata(out, page.metadata);
    // The flags are written only when true; false is never sent.
    if (page.preserve_big_integers) out.insert_or_assign("preserveBigIntegers", true);
    if (page.clear_history) out.insert_or_assign("clearHistory", true);
    if (page.encrypt_history) out.insert_or_assign("encryptHistory", true);
    if (!flash.empty()) out.insert_or_assign("flash", std::forward<Props>(flash));
    if (page.preserve_fragment) out.insert_or_assign("preserveFragment", true);
    return out;
}

}  // namespace

// Page keeps its props and flash; they are copied in.
json::Value to_value(const Page& page) { return page_value<const json::Object&>(page, page.props, page.flash); }

json::Value to_value(Page&& page) {
    // page_value takes the page as const, so props and flash are first moved into locals to let
    // them be moved rather than copied into the output.
    json::Object props = std::move(page.props);
    json::Object flash = std::move(page.flash);
    return page_value<json::Object&&>(page, std::move(props), std::move(flash));
}

json::Expected<std::string> to_text(const Page& page) { return json::write(to_value(page)); }

json::Expected<std::string> to_text(Page&& page) { return json::write(to_value(std::move(page))); }

// Walks objects and arrays recursively and replaces each big number with {"$bigint": "<its digits
// as written>"}, so its exact text survives.
json::Value wrap_big_integers(json::Value value) {
    if (json::Object* object = value.if_object()) {
        for (json::Member& member : *object) member.value = wrap_big_integers(std::move(member.value));
    } else if (json::Array* array = value.if_array()) {
        for (json::Value& element : *array) element = wrap_big_integers(std::move(element));
    } else if (const json::Number* number = value.if_number(); number != nullptr && is_big(*number)) {
        json::Object wrapped;
        wrapped.insert_or_assign("$bigint", number->text());
        return wrapped;
    }
    return value;
}

}  // namespace halvern::inertia::page
