#pragma once

#include <halvern/error/error.hpp>
#include <halvern/inertia/ssr/response.hpp>
#include <halvern/json/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Server-side rendering of first visits by the front end's rendering process, falling back to the
// client whenever that process isn't asked, can't be reached or answers nonsense.
namespace halvern::inertia::ssr {

/// What the rendering process answered.
struct ClientAnswer {
    std::uint16_t status = 0;
    std::string body;
};

/// Posts JSON bodies; shared by every request, thread-safe. A transport failure (refused, name,
/// timeout) is the error.
class Client {
public:
    virtual ~Client() = default;
    [[nodiscard]] virtual task::Task<Result<ClientAnswer>> post_json(std::string url, std::string body) const = 0;
};

/// The process-wide client, made on first use, with a 5-second limit per request.
[[nodiscard]] std::shared_ptr<const Client> ssr_client();

/// Reads the rendering process's answer: an object with optional "head" (strings) and "body"
/// (string), or an array of the two in that order.
[[nodiscard]] json::Expected<Response> parse_response(std::string_view text);

class SsrGateway final : public Renderer {
public:
    /// The rendering server on 127.0.0.1:13714, no excepted paths, hot file or bundle, not fresh;
    /// makes the process-wide client.
    SsrGateway();

    SsrGateway hot_file(std::string path) &&;
    SsrGateway bundle(std::string path) &&;
    SsrGateway fresh(bool fresh) &&;
    /// Another client in place of the process-wide one.
    SsrGateway client(std::shared_ptr<const Client> client) &&;
    SsrGateway url(std::string url) &&;
    SsrGateway except(std::vector<std::string> patterns) &&;

    /// Whether `path` matches an excepted pattern ("admin/*" a prefix, else the whole path;
    /// leading "/" ignored on both).
    [[nodiscard]] bool is_excepted(std::string_view path) const;
    /// The URL to post to for `request`, or none when rendering on the server isn't tried: the
    /// development server's while its hot file is there, else the configured URL's "/render" when
    /// no bundle is expected or the bundle exists.
    [[nodiscard]] std::optional<std::string> endpoint(const request::InertiaRequest& request) const;

    [[nodiscard]] task::Task<std::optional<Response>> render(const page::Page& page,
                                                             const request::InertiaRequest& request) const override;

private:
    std::string url_ = "http://127.0.0.1:13714";
    std::vector<std::string> except_;
    std::optional<std::string> hot_file_;
    std::optional<std::string> bundle_;
    std::shared_ptr<const Client> client_;
    bool fresh_ = false;
    bool enabled_ = true;
};

}  // namespace halvern::inertia::ssr
