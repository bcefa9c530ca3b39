#pragma once

#include <halvern/task/task.hpp>

#include <optional>
#include <string>
#include <vector>

namespace halvern::inertia::page {
struct Page;
}
namespace halvern::inertia::request {
class InertiaRequest;
}

namespace halvern::inertia::ssr {

/// What a server-side rendering gives a first visit: lines for the document head and the markup
/// of its body.
struct Response {
    std::vector<std::string> head;
    std::string body;
    friend bool operator==(const Response&, const Response&) = default;
};

/// Renders a page on the server, or gives none and the page renders on the client. Never fails.
/// Shared by every request of one configuration: thread-safe.
class Renderer {
public:
    virtual ~Renderer() = default;
    /// The caller awaits it while it owns `page` and `request`.
    [[nodiscard]] virtual task::Task<std::optional<Response>> render(const page::Page& page,
                                                                     const request::InertiaRequest& request) const = 0;
};

}  // namespace halvern::inertia::ssr
