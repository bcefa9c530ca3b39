#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <memory>
#include <shared_mutex>
#include <string_view>

namespace halvern::view::config {
class Views;
}

// Flags shared with a request's templates, which read them through `feature(name)`.
namespace halvern::feature::middleware {

/// The request's shared flags (a context local): none until `ShareFeatures` stores them. The
/// object is replaced whole and never changed in place, so a reader keeps its handle. Thread-safe.
class SharedFeatures {
public:
    /// The shared object, or nullptr when nothing was shared in this request.
    [[nodiscard]] std::shared_ptr<const json::Object> get() const;
    void set(json::Object flags);

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const json::Object> flags_;
};

/// Shares, before the handler runs, the declared flags that apply to the request: every
/// application-wide one ("__global") and, when a `user_type` user is signed in, each per-user one
/// at the user's scope. One `values` call reads them; a missing one is resolved and stored.
/// Fails with the store's error. Only inside the request's context.
[[nodiscard]] task::Task<Result<>> share_features(const http::request::Request& request, std::string_view user_type);

/// The middleware that shares the user's flags and application-wide ones with the templates of a
/// request; `ShareFeatures<User>()` in the `web` group, after `StartSession`.
template <class User>
class ShareFeatures final : public http::middleware::pipeline::Middleware {
public:
    task::Task<Result<http::response::Response>> handle(http::request::Request request,
                                                       http::middleware::pipeline::Next next) const override {
        auto sharing = share_features(request, halvern::type_name<User>());
        auto shared = co_await std::move(sharing);
        if (!shared) co_return std::unexpected(std::move(shared).error());
        co_return co_await std::move(next).run(std::move(request));
    }
};

/// Adds to `views` the hook that gives every template environment the function `feature(name)`:
/// the shared value of the flag, or a template error saying why there is none.
void add_template_function(view::config::Views& views);

}  // namespace halvern::feature::middleware
