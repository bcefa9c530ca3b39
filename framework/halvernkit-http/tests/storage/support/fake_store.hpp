#pragma once

#include <halvern/crypt/hmac.hpp>
#include <halvern/storage/halvern_cloud/client.hpp>
#include <halvern/testkit/test_server.hpp>

#include <openssl/evp.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

// A stand-in for the hosted object store, checking each request's signature from the request as
// it arrived, with the quirks the bucket disk must survive switched on by the test.
namespace storage_tests {

inline constexpr std::string_view kStoreKeyId = "key-id";
inline constexpr std::string_view kStoreSecret = "store-secret";

inline std::string sha256_of(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return halvern::crypt::hmac::to_hex(digest);
}

class FakeStore {
public:
    struct Quirks {
        bool ignore_range = false;      ///< answers a ranged GET with the whole object (200)
        bool head_without_etag = false;
        bool complete_with_error = false;  ///< 200 with an <Error> body
        bool deny = false;                 ///< 403 AccessDenied to everything
        std::size_t fail_part = 0;         ///< the part number answered 500 (0: none)
        bool replace_after_head = false;   ///< a new version is stored right after each HEAD
    };

    FakeStore() : server_([this](const halvern::testkit::Seen& seen) { return answer(seen); }) {}

    halvern::storage::halvern_cloud::Settings settings(std::string bucket = "media") const {
        return {std::move(bucket), server_.url(""), "auto", std::string(kStoreKeyId), std::string(kStoreSecret), std::nullopt};
    }

    Quirks quirks;
    std::atomic<int> aborts{0};
    std::atomic<int> puts{0};
    std::atomic<int> bad_signatures{0};

    void store(const std::string& key, std::string bytes) {
        std::lock_guard lock(mutex_);
        objects_[key] = Object{std::move(bytes), "\"v" + std::to_string(++version_) + "\""};
    }
    std::optional<std::string> object(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(key);
        if (it == objects_.end()) return std::nullopt;
        return it->second.bytes;
    }
    /// The part sizes of every upload, in part order.
    std::vector<std::size_t> part_sizes() {
        std::lock_guard lock(mutex_);
        return part_sizes_;
    }
    std::vector<halvern::testkit::Seen> seen() const { return server_.seen(); }
    /// Uploads started and neither completed nor aborted.
    std::size_t uploads_open() {
        std::lock_guard lock(mutex_);
        return uploads_.size();
    }

private:
    struct Object {
        std::string bytes;
        std::string etag;
    };
    using Reply = halvern::testkit::Reply;

    static Reply error_reply(unsigned status, std::string_view code, std::string_view message) {
        return Reply::text(status, "<?xml version=\"1.0\"?><Error><Code>" + std::string(code) + "</Code><Message>" +
                                       std::string(message) + "</Message></Error>")
            .with("content-type", "application/xml");
    }

    // The signature recomputed from what arrived: the signed headers named in the authorization
    // header, the path and query as sent, the body's own hash.
    bool signature_holds(const halvern::testkit::Seen& seen) const {
        auto authorization = seen.header("authorization");
        auto date = seen.header("x-amz-date");
        auto hash = seen.header("x-amz-content-sha256");
        if (!authorization || !date || !hash || *hash != sha256_of(seen.body)) return false;
        auto names_at = authorization->find("SignedHeaders=");
        auto signature_at = authorization->find(", Signature=");
        if (names_at == std::string::npos || signature_at == std::string::npos) return false;
        std::string names = authorization->substr(names_at + 14, signature_at - names_at - 14);
        halvern::storage::halvern_cloud::SigningInput input;
        input.method = seen.method;
        auto mark = seen.target.find('?');
        input.path = seen.target.substr(0, mark);
        input.query = mark == std::string::npos ? "" : seen.target.substr(mark + 1);
        std::stringstream list(names);
        for (std::string name; std::getline(list, name, ';');) {
            auto value = seen.header(name);
            if (!value) return false;
            input.headers[name] = *value;
        }
        input.payload_hash = *hash;
        input.amz_date = *date;
        input.region = "auto";
        input.access_key_id = std::string(kStoreKeyId);
        input.secret_access_key = std::string(kStoreSecret);
        return authorization->substr(signature_at + 12) == halvern::storage::halvern_cloud::sign(input).signature;
    }

    Reply answer(const halvern::testkit::Seen& seen) {
        if (!signature_holds(seen)) {
            ++bad_signatures;
            return error_reply(403, "SignatureDoesNotMatch", "The request signature we calculated does not match");
        }
        if (quirks.deny) return error_reply(403, "AccessDenied", "Access Denied");
        auto mark = seen.target.find('?');
        std::string path = seen.target.substr(0, mark);
        std::string query = mark == std::string::npos ? "" : seen.target.substr(mark + 1);
        // "/media/" then the key.
        std::string key = path.size() > 7 ? path.substr(7) : "";
        std::lock_guard lock(mutex_);
        if (seen.method == "POST" && query == "uploads=") {
            uploads_[std::to_string(++version_)] = {};
            return Reply::text(200, "<InitiateMultipartUploadResult><UploadId>" + std::to_string(version_) +
                                        "</UploadId></InitiateMultipartUploadResult>");
        }
        if (seen.method == "PUT" && query.starts_with("partNumber=")) {
            std::size_t number = std::stoul(query.substr(11));
            std::string id = query.substr(query.find("uploadId=") + 9);
            if (number == quirks.fail_part) return error_reply(500, "InternalError", "part lost");
            auto& parts = uploads_[id];
            if (parts.size() < number) parts.resize(number);
            parts[number - 1] = seen.body;
            return Reply::text(200, "").with("etag", "\"part" + std::to_string(number) + "\"");
        }
        if (seen.method == "POST" && query.starts_with("uploadId=")) {
            if (quirks.complete_with_error) return Reply::text(200, "<Error><Code>InternalError</Code><Message>late</Message></Error>");
            std::string joined;
            for (const auto& part : uploads_[query.substr(9)]) {
                part_sizes_.push_back(part.size());
                joined += part;
            }
            objects_[key] = Object{std::move(joined), "\"v" + std::to_string(++version_) + "\""};
            uploads_.erase(query.substr(9));
            return Reply::text(200, "<CompleteMultipartUploadResult/>");
        }
        if (seen.method == "DELETE" && query.starts_with("uploadId=")) {
            ++aborts;
            uploads_.erase(query.substr(9));
            return Reply::text(204, "");
        }
        if (seen.method == "PUT") {
            ++puts;
            objects_[key] = Object{seen.body, "\"v" + std::to_string(++version_) + "\""};
            return Reply::text(200, "").with("etag", objects_[key].etag);
        }
        auto it = objects_.find(key);
        if (it == objects_.end()) return seen.method == "HEAD" ? Reply::text(404, "") : error_reply(404, "NoSuchKey", "gone");
        const Object& object = it->second;
        if (seen.method == "HEAD") {
            Reply reply = Reply::text(200, "").with("content-length", std::to_string(object.bytes.size()));
            if (!quirks.head_without_etag) reply = std::move(reply).with("etag", object.etag);
            if (quirks.replace_after_head) it->second.etag = "\"v" + std::to_string(++version_) + "\"";
            return std::move(reply).with("content-type", "text/plain");
        }
        auto range = seen.header("range");
        if (range && !quirks.ignore_range) {
            if (seen.header("if-match") != object.etag) return error_reply(412, "PreconditionFailed", "changed");
            auto dash = range->find('-');
            std::size_t first = std::stoul(range->substr(6, dash - 6));
            std::size_t last = std::stoul(range->substr(dash + 1));
            return Reply::text(206, object.bytes.substr(first, last - first + 1))
                .with("content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                           std::to_string(object.bytes.size()));
        }
        return Reply::text(200, object.bytes).with("etag", object.etag);
    }

    halvern::testkit::TestServer server_;
    std::mutex mutex_;
    std::map<std::string, Object> objects_;
    std::map<std::string, std::vector<std::string>> uploads_;
    std::vector<std::size_t> part_sizes_;
    int version_ = 0;
};

}  // namespace storage_tests
