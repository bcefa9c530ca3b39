// Request targets: a target that parses keeps its text, and its parts are pieces of it. A target
// that begins with "/" parses exactly when the origin-form grammar takes it, into the same path
// and query (the common targets are read by a shortcut of its own).

#include "check.hpp"

#include <halvern/http/uri.hpp>

#include <boost/url/parse.hpp>

#include <string>

namespace uri = halvern::http::uri;

namespace {

bool lies_in(std::string_view part, const std::string& text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = halvern::fuzz::text_of(data, size);
    std::optional<uri::Uri> parsed = uri::Uri::parse(text);
    if (!text.empty() && text.front() == '/') {
        auto grammar = boost::urls::parse_origin_form(boost::core::string_view(text.data(), text.size()));
        HALVERN_FUZZ_CHECK(parsed.has_value() == grammar.has_value());
        if (grammar) {
            std::string_view path = grammar->encoded_path();
            HALVERN_FUZZ_CHECK(parsed->path() == (path.empty() ? std::string_view("/") : path));
            HALVERN_FUZZ_CHECK(parsed->query().has_value() == grammar->has_query());
            if (grammar->has_query()) HALVERN_FUZZ_CHECK(*parsed->query() == std::string_view(grammar->encoded_query()));
        }
    }
    if (!parsed) return 0;
    const std::string& whole = parsed->as_string();
    HALVERN_FUZZ_CHECK(whole == text);
    HALVERN_FUZZ_CHECK(!parsed->path().empty());
    if (parsed->path() != "/") HALVERN_FUZZ_CHECK(lies_in(parsed->path(), whole));
    if (auto scheme = parsed->scheme()) HALVERN_FUZZ_CHECK(lies_in(*scheme, whole));
    if (auto authority = parsed->authority()) HALVERN_FUZZ_CHECK(lies_in(*authority, whole));
    if (auto query = parsed->query()) HALVERN_FUZZ_CHECK(lies_in(*query, whole));
    std::string path_and_query = parsed->path_and_query();
    HALVERN_FUZZ_CHECK(path_and_query.starts_with(parsed->path()));
    uri::Uri copy = *parsed;
    HALVERN_FUZZ_CHECK(copy == *parsed && copy.path() == parsed->path());
    return 0;
}
