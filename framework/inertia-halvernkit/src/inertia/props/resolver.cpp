/*
 * Resolves a page's props into a JSON object together with page metadata. resolve_page lists the
 * shared names, lets page props override shared ones, and nests dotted names into groups. resolve
 * then walks one level at a time: it filters props for partial reloads, marks non-eager props as
 * skipped, starts every callback and runs them side by side. It then builds the object in prop
 * order while recording merge, scroll, once, live, deferred and rescued metadata, and recurses
 * into groups. Metadata builds up in metadata_ and is moved out at the end, so one Resolver serves
 * a single resolve_page.
 */
#include <halvern/inertia/props/resolver.hpp>

#include <halvern/task/spawn.hpp>
#include <halvern/trace/subscriber.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace halvern::inertia::props::resolver {

namespace {

using prop::CallbackOutput;

bool holds(std::span<const std::string> list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// For example, "user" and "name" give "user.name"; an empty prefix gives just the name.
std::string join_path(std::string_view prefix, std::string_view name) {
    if (prefix.empty()) return std::string(name);
    std::string path;
    path.reserve(prefix.size() + 1 + name.size());
    path += prefix;
    path += '.';
    path += name;
    return path;
}

// Clamps at the uint64 maximum instead of wrapping around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                        : a * b;
}

std::uint64_t unix_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch reads as 0.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Aborts the spawned computations still running when the level stops waiting for them.
struct AbortOnExit {
    std::vector<task::JoinHandle<CallbackOutput>>& handles;
    // Runs on every exit from run_together, including a rethrown panic and the destruction of the
    // awaiting task.
    ~AbortOnExit() {
        for (auto& handle : handles) {
            if (handle.valid()) handle.abort();
        }
    }
};

// The level's computations, run side by side; each result stays at its index. One alone is
// awaited in place.
task::Task<std::vector<CallbackOutput>> run_together(std::vector<task::Task<CallbackOutput>> computations) {
    std::vector<CallbackOutput> results;
    results.reserve(computations.size());
    if (computations.size() == 1) {
        results.push_back(co_await std::move(computations.front()));
        co_return results;
    }
    std::vector<task::JoinHandle<CallbackOutput>> handles;
    handles.reserve(computations.size());
    AbortOnExit guard{handles};
    // Every computation is spawned before any join, so they all run at once; joining in order
    // keeps each result at its index.
    for (auto& computation : computations) handles.push_back(task::spawn(std::move(computation)));
    for (auto& handle : handles) {
        task::Outcome<CallbackOutput> outcome = co_await handle.join();
        if (auto* value = std::get_if<0>(&outcome)) {
            results.push_back(std::move(*value));
        } else if (auto* panicked = std::get_if<task::Panicked>(&outcome)) {
            // The panic propagates, and the guard aborts the handles not yet joined.
            std::rethrow_exception(panicked->payload);
        } else {
            // A cancelled computation becomes an ordinary prop error, so `rescue` can still catch
            // it.
            results.push_back(std::unexpected(PropError::message("the prop's computation was cancelled")));
        }
    }
    co_return results;
}

// given: a plain value; group: nested props; pending: waiting for a callback; ready: the callback
// succeeded; failed: an error to rescue or return; skipped: not sent, with metadata only.
enum class State { given, group, pending, ready, failed, skipped };

// One for each prop included at a level, kept in prop order so the output follows the props.
struct Record {
    std::string name;
    std::string path;
    PropOptions options;
    State state = State::given;
    json::Value value;                   // given, ready
    std::unique_ptr<Props, prop::GroupDeleter> group;  // group
    std::size_t index = 0;               // pending
    std::optional<PropError> error;      // failed
};

}  // namespace

// For example, "user.name" is within "user" and "user" is within "user", but "username" is not
// within "user".
bool path_within(std::string_view path, std::string_view base) noexcept {
    if (path == base) return true;
    return path.size() > base.size() && path.starts_with(base) && path[base.size()] == '.';
}

// Called before inclusion is checked, so a misconfigured live prop fails even when it is filtered
// out.
Resolution<> check_live(const PropOptions& options, std::string_view path) {
    if (!options.live) return {};
    if (options.merge) return std::unexpected(PropError::message(fmt::format("the `{}` prop is live, and live props can't merge", path)));
    if (options.live->listeners.empty()) {
        return std::unexpected(PropError::message(fmt::format("the live `{}` prop must listen for at least one event", path)));
    }
    return {};
}

// Only eager props without any option count as plain; only these are folded into a group when a
// dotted name lands under them.
bool is_plain(const Prop& prop) noexcept {
    const PropOptions& o = prop.options();
    return o.visibility.kind == prop::VisibilityKind::eager && !o.always && !o.merge && !o.once && !o.scroll && !o.live;
}

// Source indices: 0 is a value, 1 a group, 2 a callback and 3 an error. A value or callback result
// that isn't an object gives an empty group; each member of an object becomes a plain value prop.
task::Task<Resolution<Props>> into_group(prop::PropSource source) {
    json::Value value;
    switch (source.index()) {
        case 1: co_return std::move(*std::get<1>(source).props);
        case 3: co_return std::unexpected(std::move(std::get<3>(source)));
        case 2: {
            // The function stays alive while its computation runs: a coroutine lambda's frame
            // refers to the lambda's captures.
            prop::Callback function = std::move(std::get<2>(source));
            auto computation = function();
            CallbackOutput output = co_await std::move(computation);
            if (!output) co_return std::unexpected(std::move(output).error());
            value = std::move(output->value);
            break;
        }
        default: value = std::move(std::get<0>(source)); break;
    }
    Props group;
    if (json::Object* object = value.if_object()) {
        for (json::Member& member : *object) group.insert(std::move(member.key), Prop::value(std::move(member.value)));
    }
    co_return group;
}

// Segments come off the front one by one. For example, ["user", "name"] with an existing plain
// "user" of {"id": 1} gives a "user" group holding "id" and "name".
task::Task<Resolution<>> insert_at_path(Props& props, std::vector<std::string> segments, Prop prop) {
    if (segments.empty()) co_return Resolution<>{};
    std::string first = std::move(segments.front());
    segments.erase(segments.begin());
    if (segments.empty()) {
        props.insert(std::move(first), std::move(prop));
        co_return Resolution<>{};
    }
    Prop* existing = props.find(first);
    // An existing group is extended in place.
    if (existing != nullptr && existing->is_group()) {
        Props& group = *std::get<1>(existing->source()).props;
        auto nested = insert_at_path(group, std::move(segments), std::move(prop));
        co_return co_await std::move(nested);
    }
    Props group;
    // Any other existing prop that isn't plain is replaced by a fresh group, and it does not
    // survive.
    if (existing != nullptr && is_plain(*existing)) {
        auto converting = into_group(std::move(existing->source()));
        Resolution<Props> converted = co_await std::move(converting);
        if (!converted) co_return std::unexpected(std::move(converted).error());
        group = std::move(*converted);
    }
    auto nested = insert_at_path(group, std::move(segments), std::move(prop));
    Resolution<> inserted = co_await std::move(nested);
    if (!inserted) co_return inserted;
    props.insert(std::move(first), Prop::group(std::move(group)));
    co_return Resolution<>{};
}

task::Task<Resolution<Props>> expand_dotted_names(Props props) {
    // The dotted names are gathered first, because removing entries while iterating the props
    // would invalidate the loop.
    std::vector<std::string> dotted;
    for (const Props::Entry& entry : props) {
        if (entry.name.find('.') != std::string::npos) dotted.push_back(entry.name);
    }
    for (const std::string& name : dotted) {
        std::optional<Prop> prop = props.remove(name);
        std::vector<std::string> segments;
        std::string_view rest = name;
        // For example, "a.b.c" splits into ["a", "b", "c"], and "a..b" yields an empty middle
        // segment.
        while (true) {
            std::size_t dot = rest.find('.');
            segments.emplace_back(rest.substr(0, dot));
            if (dot == std::string_view::npos) break;
            rest.remove_prefix(dot + 1);
        }
        // The prop is removed and reinserted, so it leaves its original position.
        auto inserting = insert_at_path(props, std::move(segments), std::move(*prop));
        Resolution<> inserted = co_await std::move(inserting);
        if (!inserted) co_return std::unexpected(std::move(inserted).error());
    }
    co_return std::move(props);
}

// Whether the request is a partial reload for this component is worked out once.
Resolver::Resolver(const request::InertiaRequest& request, std::string_view component)
    : request_(request), is_partial_(request.is_partial_for(component)) {}

bool Resolver::passes_inclusion(std::string_view path) const {
    if (auto only = request_.only()) {
        bool asked = std::any_of(only->begin(), only->end(), [&](const std::string& entry) {
            // A path passes when it lies within an asked-for entry or is an ancestor of one, so
            // "user" passes for only "user.name" and its matching children can be reached.
            return path_within(path, entry) || path_within(entry, path);
        });
        if (!asked) return false;
    }
    if (auto except = request_.except()) {
        for (const std::string& entry : *except) {
            if (path_within(path, entry)) return false;
        }
    }
    return true;
}

// Non-partial requests include everything; `always` and a forced parent bypass the filters.
bool Resolver::should_include(const PropOptions& options, std::string_view path, bool forced) const {
    return !is_partial_ || options.always || forced || passes_inclusion(path);
}

// Stricter than passes_inclusion: ancestors don't count, so with only "user.name", "user" gets no
// metadata.
bool Resolver::wants_metadata(std::string_view path) const {
    if (auto only = request_.only()) {
        bool asked = std::any_of(only->begin(), only->end(), [&](const std::string& entry) { return path_within(path, entry); });
        if (!asked) return false;
    }
    if (auto except = request_.except()) {
        for (const std::string& entry : *except) {
            if (path_within(path, entry)) return false;
        }
    }
    return true;
}

// The request lists the once-props the client already holds, keyed by the once key or else the
// path; `refresh` sends the prop anyway.
bool Resolver::is_once_excluded(const PropOptions& options, std::string_view path) const {
    if (!options.once || options.once->refresh) return false;
    std::string_view key = options.once->key ? std::string_view(*options.once->key) : path;
    return holds(request_.except_once_props(), key);
}

// Every non-eager prop is skipped; a once-prop is skipped only on Inertia requests the client
// marked it for.
bool Resolver::should_skip(const PropOptions& options, std::string_view path) const {
    if (options.visibility.kind != prop::VisibilityKind::eager) return true;
    return request_.is_inertia() && is_once_excluded(options, path);
}

void Resolver::record_merge(const prop::MergeOptions& merge, const std::string& path) {
    // Paths the request resets get no merge metadata.
    if (holds(request_.reset(), path)) return;
    if (is_partial_ && !wants_metadata(path)) return;
    if (merge.deep) {
        metadata_.deep_merge_props.push_back(path);
    } else if (merge.append_paths.empty() && merge.prepend_paths.empty()) {
        (merge.append ? metadata_.merge_props : metadata_.prepend_props).push_back(path);
    } else {
        // For example, path "feed" with append path "data" records "feed.data".
        for (const std::string& sub : merge.append_paths) metadata_.merge_props.push_back(join_path(path, sub));
        for (const std::string& sub : merge.prepend_paths) metadata_.prepend_props.push_back(join_path(path, sub));
    }
    for (const std::string& sub : merge.match_on) metadata_.match_props_on.push_back(join_path(path, sub));
}

void Resolver::record_once(const prop::OnceOptions& once, const std::string& path) {
    if (is_partial_ && !wants_metadata(path)) return;
    std::optional<std::uint64_t> expires_at;
    // Expiry is in milliseconds: (now in seconds + ttl) × 1000, saturating.
    if (once.ttl_seconds) expires_at = saturating_mul(saturating_add(unix_seconds(), *once.ttl_seconds), 1000);
    // Keyed by the once key, so a later prop with the same key replaces the entry.
    metadata_.once_props.set(once.key.value_or(path), page::OnceState{path, expires_at});
}

void Resolver::record_live(const PropOptions& options, const std::string& path, bool forced) {
    if (!options.live) return;
    if (is_partial_ && !options.always && !forced && !wants_metadata(path)) return;
    metadata_.live_props.set(path, page::LiveState{options.live->listeners, options.live->throttle});
}

void Resolver::record_skipped(const PropOptions& options, const std::string& path) {
    // Deferred props are grouped by their group name, except those the client already holds as
    // once-props.
    if (options.visibility.kind == prop::VisibilityKind::deferred && !is_once_excluded(options, path)) {
        metadata_.deferred_props[options.visibility.group].push_back(path);
    }
    // Non-eager props still announce how they merge, although no value is sent now.
    if (options.visibility.kind != prop::VisibilityKind::eager && options.merge) record_merge(*options.merge, path);
    if (options.once) record_once(*options.once, path);
    record_live(options, path, false);
}

void Resolver::record_resolved(const PropOptions& options, const std::string& path, bool forced) {
    if (options.merge) record_merge(*options.merge, path);
    if (options.scroll && options.scroll->metadata) {
        metadata_.scroll_props.set(path, page::ScrollEntry{*options.scroll->metadata, holds(request_.reset(), path)});
    }
    if (options.once) record_once(*options.once, path);
    record_live(options, path, forced);
}

// In a partial reload a plain object is trimmed member by member. For example, with only
// "user.name", {"name": "A", "email": "b"} keeps only "name".
json::Value Resolver::filter_value(json::Value value, std::string_view path, bool forced) const {
    json::Object* object = value.if_object();
    if (!is_partial_ || forced || object == nullptr) return value;
    json::Object kept;
    for (json::Member& member : *object) {
        std::string child = join_path(path, member.key);
        if (!passes_inclusion(child)) continue;
        json::Value filtered = filter_value(std::move(member.value), child, false);
        kept.insert_or_assign(std::move(member.key), std::move(filtered));
    }
    return kept;
}

task::Task<Resolution<json::Object>> Resolver::resolve(Props props, std::string prefix, bool forced) {
    std::vector<Record> records;
    records.reserve(props.size());
    // Reserved up front: a called function must not move while its computation runs, and moving
    // a function relocates what it holds inline.
    std::vector<prop::Callback> functions;
    functions.reserve(props.size());
    std::vector<task::Task<CallbackOutput>> computations;
    // The entries are taken out of `props`, so the sources below can be moved from.
    for (Props::Entry& entry : props.take_entries()) {
        std::string path = join_path(prefix, entry.name);
        PropOptions& options = entry.prop.options();
        if (Resolution<> live = check_live(options, path); !live) co_return std::unexpected(std::move(live).error());
        if (!should_include(options, path, forced)) continue;
        Record& record = records.emplace_back();
        record.name = std::move(entry.name);
        record.path = std::move(path);
        record.options = std::move(options);
        // Skipping happens only on full visits, so in a partial reload a deferred prop that was
        // asked for is resolved.
        if (!is_partial_ && should_skip(record.options, record.path)) {
            record.state = State::skipped;
            continue;
        }
        if (record.options.scroll && record.options.merge) {
            // The scroll wrapper merges at the front or the back, depending on whether the request
            // asks for prepending.
            auto& paths = request_.prepends() ? record.options.merge->prepend_paths : record.options.merge->append_paths;
            paths.push_back(record.options.scroll->wrapper);
        }
        prop::PropSource& source = entry.prop.source();
        switch (source.index()) {
            case 0:
                record.value = std::move(std::get<0>(source));
                break;
            case 1:
                record.state = State::group;
                record.group = std::move(std::get<1>(source).props);
                break;
            case 2:
                record.state = State::pending;
                record.index = computations.size();
                // Kept until the computation is done: it may refer to the function's captures.
                functions.push_back(std::move(std::get<2>(source)));
                // The computation is only created here; it runs in run_together.
                computations.push_back(functions.back()());
                break;
            default:
                record.state = State::failed;
                record.error = std::move(std::get<3>(source));
                break;
        }
    }

    std::vector<CallbackOutput> results;
    if (!computations.empty()) {
        auto running = run_together(std::move(computations));
        results = co_await std::move(running);
    }

    json::Object out;
    out.reserve(records.size());
    for (Record& record : records) {
        if (record.state == State::skipped) {
            record_skipped(record.options, record.path);
            continue;
        }
        if (record.state == State::pending) {
            CallbackOutput& result = results[record.index];
            if (!result) {
                record.state = State::failed;
                record.error = std::move(result).error();
            } else {
                // Scroll metadata returned by the callback replaces the configured metadata.
                if (record.options.scroll && result->scroll) record.options.scroll->metadata = std::move(result->scroll);
                record.value = std::move(result->value);
                record.state = State::ready;
            }
        }
        if (record.state == State::failed) {
            // An unrescued failure ends the whole resolution with its error; a rescued one is
            // logged, listed in rescuedProps and left out of the output.
            if (!record.options.rescue) co_return std::unexpected(std::move(*record.error));
            trace::message(trace::Level::error, "inertia::props::resolver", "rescued an Inertia prop that failed to resolve",
                           {{"prop", record.path}, {"error", record.error->to_string()}});
            metadata_.rescued_props.push_back(record.path);
            continue;
        }
        // Recorded before descending, so a parent's metadata comes before its children's.
        record_resolved(record.options, record.path, forced);
        // Children of an `always` prop are never filtered.
        bool child_forced = forced || record.options.always;
        json::Value value;
        if (record.state == State::given) {
            value = filter_value(std::move(record.value), record.path, child_forced);
        } else if (record.state == State::group) {
            // Groups resolve one after another, and their callbacks start only after this level's
            // callbacks have finished.
            auto nested = resolve(std::move(*record.group), record.path, child_forced);
            Resolution<json::Object> object = co_await std::move(nested);
            if (!object) co_return std::unexpected(std::move(object).error());
            value = std::move(*object);
        } else {
            value = std::move(record.value);
        }
        out.insert_or_assign(std::move(record.name), std::move(value));
    }
    co_return out;
}

task::Task<Resolution<Resolved>> Resolver::resolve_page(Props shared, Props page, bool list_shared) {
    if (list_shared) {
        for (const Props::Entry& entry : shared) {
            // Only the top-level name is listed, once: "auth.user" and "auth.token" both give
            // "auth".
            std::string top = entry.name.substr(0, entry.name.find('.'));
            if (!holds(metadata_.shared_props, top)) metadata_.shared_props.push_back(std::move(top));
        }
    }
    // Page props override shared props with the same name, keeping the shared prop's position.
    shared.extend(std::move(page));
    auto expanding = expand_dotted_names(std::move(shared));
    Resolution<Props> expanded = co_await std::move(expanding);
    if (!expanded) co_return std::unexpected(std::move(expanded).error());
    auto resolving = resolve(std::move(*expanded), std::string(), false);
    Resolution<json::Object> props = co_await std::move(resolving);
    if (!props) co_return std::unexpected(std::move(props).error());
    // metadata_ is moved out, leaving this Resolver with no metadata for another run.
    co_return Resolved{std::move(*props), std::move(metadata_)};
}

}  // namespace halvern::inertia::props::resolver
