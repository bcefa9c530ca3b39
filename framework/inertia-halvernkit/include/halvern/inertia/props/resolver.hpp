#pragma once

#include <halvern/inertia/page.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/inertia/request.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Turns a page's props into the JSON object of its props field and fills the page's metadata.
namespace halvern::inertia::props::resolver {

using prop::PropError;
using prop::PropOptions;

template <class T = void>
using Resolution = std::expected<T, PropError>;

/// Whether `path` is `base` or lies beneath it ("user.name" within "user"; "username" not).
[[nodiscard]] bool path_within(std::string_view path, std::string_view base) noexcept;

/// A live prop must listen for something and can't merge.
[[nodiscard]] Resolution<> check_live(const PropOptions& options, std::string_view path);

/// Eager, not `always`, and without merge, once, scroll or live options.
[[nodiscard]] bool is_plain(const Prop& prop) noexcept;

/// Moves every top-level prop with a dotted name into nested groups ("auth.user" becomes "user"
/// in the group "auth").
[[nodiscard]] task::Task<Resolution<Props>> expand_dotted_names(Props props);
/// Inserts `prop` at the path the segments spell. The caller awaits it while it owns `props`.
[[nodiscard]] task::Task<Resolution<>> insert_at_path(Props& props, std::vector<std::string> segments, Prop prop);
/// The props of a plain prop's source as a group: a group's own, an object's members, else none.
[[nodiscard]] task::Task<Resolution<Props>> into_group(prop::PropSource source);

struct Resolved {
    json::Object props;
    page::Metadata metadata;
};

/// One page's resolution, for one request. Lives while its calls are awaited.
class Resolver {
public:
    Resolver(const request::InertiaRequest& request, std::string_view component);

    /// The shared props, then the page's over them, expanded and resolved; with `list_shared` the
    /// shared props' top-level names go to sharedProps.
    [[nodiscard]] task::Task<Resolution<Resolved>> resolve_page(Props shared, Props page, bool list_shared);
    /// One level of props under `prefix`.
    [[nodiscard]] task::Task<Resolution<json::Object>> resolve(Props props, std::string prefix, bool forced);

    [[nodiscard]] bool should_include(const PropOptions& options, std::string_view path, bool forced) const;
    [[nodiscard]] bool wants_metadata(std::string_view path) const;
    [[nodiscard]] bool should_skip(const PropOptions& options, std::string_view path) const;
    [[nodiscard]] bool is_once_excluded(const PropOptions& options, std::string_view path) const;

    void record_skipped(const PropOptions& options, const std::string& path);
    void record_resolved(const PropOptions& options, const std::string& path, bool forced);
    void record_merge(const prop::MergeOptions& merge, const std::string& path);
    void record_once(const prop::OnceOptions& once, const std::string& path);
    void record_live(const PropOptions& options, const std::string& path, bool forced);
    [[nodiscard]] json::Value filter_value(json::Value value, std::string_view path, bool forced) const;

    [[nodiscard]] bool is_partial() const noexcept { return is_partial_; }
    [[nodiscard]] const page::Metadata& metadata() const noexcept { return metadata_; }

private:
    [[nodiscard]] bool passes_inclusion(std::string_view path) const;

    page::Metadata metadata_;
    const request::InertiaRequest& request_;
    bool is_partial_;
};

}  // namespace halvern::inertia::props::resolver
