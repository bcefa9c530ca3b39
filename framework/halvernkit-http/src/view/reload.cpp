/*
 * Development live reload. A server-sent event stream first sends this process's boot id, then
 * keep-alive comments until shutdown. The injected script reconnects after a dropped connection
 * and reloads the page when it receives an id different from the one it was rendered with, which
 * happens once the process restarts.
 */
#include <halvern/view/reload.hpp>

#include <halvern/html/escape.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/task/sleep.hpp>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sys/random.h>
#include <unistd.h>

namespace halvern::view::reload {

namespace {

// Eight random bytes written as 16 hex characters. If getrandom returns fewer bytes, the process
// id fills them big-endian: pid 4660 gives "0000000000001234".
std::string make_boot_id() {
    std::array<unsigned char, 8> bytes{};
    ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
    if (got != static_cast<ssize_t>(bytes.size())) {
        auto pid = static_cast<std::uint64_t>(::getpid());
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(pid >> (8 * (7 - i)));
    }
    std::string out;
    for (unsigned char byte : bytes) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
    return out;
}

std::string nonce_attribute(const std::optional<std::string>& nonce) {
    // A missing or empty nonce adds no attribute at all.
    if (!nonce || nonce->empty()) return "";
    std::string out = " nonce=\"";
    html::escape_into(*nonce, out, html::Quotes::double_only);
    out += '"';
    return out;
}

// The boot event, then keep-alive comments, until the application stops.
class EventStream final : public http::body::Stream {
public:
    EventStream(foundation::shutdown::Signal stop, std::chrono::milliseconds keep_alive)
        : stop_(std::move(stop)), keep_alive_(keep_alive) {}

    // chunk_ owns the bytes, so the returned view stays valid after the coroutine returns. Once
    // the stop signal fires, read returns an empty view instead of a keep-alive.
    task::Task<Result<std::string_view>> read() override {
        if (!sent_boot_) {
            sent_boot_ = true;
            chunk_ = event_text(boot_event());
            co_return std::string_view(chunk_);
        }
        auto idle = task::sleep_for(keep_alive_);
        bool stopped = co_await foundation::shutdown::until_stopping(stop_, std::move(idle));
        if (stopped) co_return std::string_view();
        chunk_ = ": keep-alive\n\n";
        co_return std::string_view(chunk_);
    }

private:
    foundation::shutdown::Signal stop_;
    std::chrono::milliseconds keep_alive_;
    bool sent_boot_ = false;
    std::string chunk_;
};

}  // namespace

http::response::Response events_response(foundation::shutdown::Signal stop, std::chrono::milliseconds keep_alive) {
    http::response::Response response(200);
    response.set_header("content-type", "text/event-stream");
    response.set_header("cache-control", "no-cache");
    response.extensions().insert(http::response::StreamedBody{std::make_shared<EventStream>(std::move(stop), keep_alive)});
    return response;
}

const std::string& boot_id() {
    // A function-local static, computed once per process, so the script and the event stream agree
    // on the id.
    static const std::string id = make_boot_id();
    return id;
}

std::string script(const std::optional<std::string>& nonce) {
    // Braces are doubled for fmt. The window flag stops a second copy of the script from opening
    // another connection. A listener of the cancelable `halvern:restarted` event can call
    // preventDefault to skip the reload.
    return fmt::format(
        "<script type=\"module\"{}>\n"
        "if (!window.__halvernReload) {{\n"
        "    window.__halvernReload = true;\n"
        "    let boot = \"{}\";\n"
        "    const connect = () => {{\n"
        "        const source = new EventSource(\"{}\");\n"
        "        source.addEventListener(\"{}\", (event) => {{\n"
        "            if (event.data === boot) return;\n"
        "            boot = event.data;\n"
        "            if (document.dispatchEvent(new Event(\"halvern:restarted\", {{ cancelable: true }}))) location.reload();\n"
        "        }});\n"
        "        source.onerror = () => {{\n"
        "            source.close();\n"
        "            setTimeout(connect, 500);\n"
        "        }};\n"
        "    }};\n"
        "    connect();\n"
        "}}\n"
        "</script>",
        nonce_attribute(nonce), boot_id(), kPath, kEvent);
}

Event boot_event() { return Event{kEvent, boot_id()}; }

// The blank line at the end terminates one event in the event-stream format.
std::string event_text(const Event& event) { return fmt::format("event: {}\ndata: {}\n\n", event.name, event.data); }

}  // namespace halvern::view::reload
