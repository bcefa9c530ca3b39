/*
 * Looks ahead in a multipart body for one text field and leaves the body readable from its start.
 * `peek_field` wraps the caller's body in a RecordingStream that copies each chunk it passes. It
 * stops after about 64 KiB or on a read error, and `search` runs a MultipartReader over it. The
 * caller's body is then replaced by a ReplayStream that serves the kept bytes, then any kept
 * error, then the unread rest.
 */
#include <halvern/http/upload.hpp>

#include "http/upload/multipart_reader.hpp"
#include "http/utf8_lossy.hpp"

#include <algorithm>

namespace halvern::http::upload {

namespace {

// The look-ahead keeps at most this much (plus the chunk that crosses it).
constexpr std::size_t kKeptBytes = std::size_t{64} << 10;

// Passes the chunks of `body` on and keeps a copy of each; ends early once enough is kept. A
// read error also ends it, and is kept.
class RecordingStream final : public body::Stream {
public:
    RecordingStream(body::Body& body, std::string& kept, std::optional<error::Error>& error)
        : body_(body), kept_(kept), error_(error) {}

    // Stopping early looks like the end of the body to the reader. The reader then fails on the
    // missing closing boundary, and the search gives none.
    task::Task<Result<std::string_view>> read() override {
        if (kept_.size() >= kKeptBytes || error_ || ended_) co_return std::string_view();
        auto chunk = co_await body_.read();
        if (!chunk) {
            error_ = std::move(chunk).error();
            co_return std::string_view();
        }
        // The empty end-of-body chunk is passed on once, and the body is not read past it.
        if (chunk->empty()) ended_ = true;
        kept_.append(*chunk);
        co_return *chunk;
    }

private:
    body::Body& body_;
    std::string& kept_;
    std::optional<error::Error>& error_;
    bool ended_ = false;
};

// Yields the kept bytes, then the read error met while they were kept, or else the rest.
class ReplayStream final : public body::Stream {
public:
    ReplayStream(std::string kept, body::Body rest, std::optional<error::Error> error)
        : kept_(std::move(kept)), rest_(std::move(rest)), error_(std::move(error)) {}

    task::Task<Result<std::string_view>> read() override {
        if (at_ < kept_.size()) {
            // Kept bytes go out in slices of at most 64 KiB.
            std::size_t size = std::min(kept_.size() - at_, std::size_t{64} << 10);
            std::string_view chunk(kept_.data() + at_, size);
            at_ += size;
            co_return chunk;
        }
        // The kept error is delivered once; later reads go to the rest of the body.
        if (error_) co_return std::unexpected(*std::exchange(error_, std::nullopt));
        co_return co_await rest_.read();
    }

private:
    std::string kept_;
    std::size_t at_ = 0;
    body::Body rest_;
    std::optional<error::Error> error_;
};

// Gives the first text part whose name matches, as lossy UTF-8. It stops with none at the first
// file part, at any error or at the end. The reader needs no limit because the recording bounds
// what is read.
task::Task<std::optional<std::string>> search(body::Body& recording, std::string_view boundary, std::string_view name) {
    detail::MultipartReader reader(recording, boundary, std::nullopt);
    for (;;) {
        auto head = co_await reader.next_part();
        if (!head || !*head || (*head)->file_name) co_return std::nullopt;
        std::string value;
        for (;;) {
            auto chunk = co_await reader.read_chunk();
            if (!chunk) co_return std::nullopt;
            if (chunk->empty()) break;
            value.append(*chunk);
        }
        if ((*head)->name == name) co_return http::detail::utf8_lossy(std::move(value));
    }
}

}  // namespace

task::Task<std::optional<std::string>> peek_field(body::Body& body, std::string_view content_type,
                                                  std::string_view name) {
    auto boundary = boundary_of(content_type);
    // Without a boundary the body is left untouched.
    if (!boundary) co_return std::nullopt;
    std::string kept;
    std::optional<error::Error> error;
    std::optional<std::string> found;
    {
        body::Body recording(std::make_unique<RecordingStream>(body, kept, error));
        found = co_await search(recording, *boundary, name);
    }
    body = body::Body(std::make_unique<ReplayStream>(std::move(kept), std::move(body), std::move(error)));
    co_return found;
}

}  // namespace halvern::http::upload
