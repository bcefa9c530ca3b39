#pragma once

#include <halvern/context/locals.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::error {
class Error;
}
namespace halvern::http::request {
class LoadedInput;
}

namespace halvern::context {

/// The list the HTTP layer gives a request for the errors reported while it is handled.
struct ReportedErrors {
    std::mutex mutex;
    std::vector<std::shared_ptr<error::Error>> errors;  ///< guarded by `mutex`
};

/// The request part of a context, present only while an HTTP request is handled. Made by the HTTP
/// kernel; shared by every clone of the request's context. Thread-safe.
class RequestScope {
public:
    /// What the HTTP kernel takes from the request. Header texts that are not valid visible text
    /// are the kernel's to drop (referer, platform request id) or to empty (socket id).
    struct Fields {
        std::string root_url;
        std::string path;
        std::string query;  ///< empty when the URI has none
        std::optional<std::string> referer;
        std::optional<std::string> socket_id;            ///< "x-socket-id"
        std::optional<std::string> platform_request_id;  ///< "cloud-request-id"
        std::shared_ptr<ReportedErrors> reported_errors;  ///< none when the request carries none
        bool inertia = false;                             ///< the "x-inertia" header is present
    };

    explicit RequestScope(Fields fields) : fields_(std::move(fields)) {}

    const std::string& root_url() const noexcept { return fields_.root_url; }
    const std::string& path() const noexcept { return fields_.path; }
    const std::string& query() const noexcept { return fields_.query; }
    const std::optional<std::string>& referer() const noexcept { return fields_.referer; }
    const std::optional<std::string>& socket_id() const noexcept { return fields_.socket_id; }
    const std::optional<std::string>& platform_request_id() const noexcept {
        return fields_.platform_request_id;
    }
    const std::shared_ptr<ReportedErrors>& reported_errors() const noexcept {
        return fields_.reported_errors;
    }
    bool is_inertia() const noexcept { return fields_.inertia; }

    /// A new reference to the loaded input, or none before it is loaded.
    std::shared_ptr<const http::request::LoadedInput> loaded_input() const;
    /// Stores the loaded input, dropping any earlier one.
    void set_loaded_input(std::shared_ptr<const http::request::LoadedInput> input) const;

    /// The request's typed local of type `T`, made from `T{}` on first use.
    template <std::default_initializable T>
    std::shared_ptr<T> local() const {
        return locals::get<T>(locals_);
    }

private:
    Fields fields_;
    mutable std::mutex input_mutex_;
    mutable std::shared_ptr<const http::request::LoadedInput> input_;
    mutable locals::Locals locals_;
};

}  // namespace halvern::context
