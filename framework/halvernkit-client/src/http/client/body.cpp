/*
 * Turns a request body and its attachments into bytes and headers for the wire, in two steps.
 * prepare checks the combination, sets or clears content-type in the caller's headers and yields a
 * PreparedBody: Ready bytes, a ResolvedFile, or a Multipart whose relative paths are already
 * resolved. apply then builds the Wire bytes with its own content-length (plus a boundary
 * content-type for multipart), reading any files only at that point. record turns the same
 * PreparedBody into plain recorded values, reading files the same way.
 */
#include <halvern/http/client/body.hpp>

#include <halvern/error/error.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/str/random.hpp>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace halvern::http::client::body {

namespace {

using error::InvalidRequest;

// An absolute path is returned as it stands; a relative one is joined to base_path, so
// "data/a.csv" under "/srv" becomes "/srv/data/a.csv".
std::filesystem::path resolve(const std::filesystem::path& base_path, const std::filesystem::path& path) {
    return path.is_absolute() ? path : base_path / path;
}

bool has_control_character(std::string_view text) {
    // U+0000-U+001F, U+007F and the C1 controls U+0080-U+009F (0xC2 0x80-0x9F in UTF-8).
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // A 0xC2 byte in the last position is not flagged, because there is no following byte to
        // test. A name holding "\r\n", or the UTF-8 pair 0xC2 0x85, returns true.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Every failure becomes an InvalidRequest naming the path, with a std::error_code as its source. A
// missing or non-regular file reports the filesystem's code, or no_such_file_or_directory when the
// filesystem gave none. A stream that won't open reports permission_denied, and a failed read
// reports io_error.
Result<std::string> read_file(const std::filesystem::path& path) {
    auto failed = [&](std::error_code code) {
        return std::unexpected(error::Error(InvalidRequest::make(fmt::format("the file `{}` can't be read", path.string()))
                                                .with_source(halvern::error::make_dyn(halvern::error::IoError{code}))));
    };
    std::error_code code;
    if (!std::filesystem::is_regular_file(path, code)) {
        return failed(code ? code : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(std::make_error_code(std::errc::permission_denied));
    // The whole file is read into memory in binary mode, so its bytes arrive unchanged.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failed(std::make_error_code(std::errc::io_error));
    return data;
}

// True only for a non-empty run of ASCII letters, digits and the characters !#$&-^_.+ .
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!str::ascii::is_alphanumeric(c) && std::string_view("!#$&-^_.+").find(c) == std::string_view::npos) return false;
    }
    return true;
}

// "type/subtype" with optional "; name=value" parameters.
bool is_mime_type(std::string_view text) {
    // Example: "text/plain; charset=utf-8" passes, because the essence "text/plain" is two tokens
    // and the one parameter has a token before '='. "text/plain;" fails, because the empty
    // parameter after ';' has no '='. Parameter values are not checked.
    std::string_view essence = text.substr(0, text.find(';'));
    while (!essence.empty() && essence.back() == ' ') essence.remove_suffix(1);
    auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    if (!is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return false;
    // rest starts at the first ';' (or is empty), so each pass of the loop drops that ';', the
    // spaces after it and then one parameter.
    std::string_view rest = text.substr(std::min(text.size(), text.find(';')));
    while (!rest.empty()) {
        rest.remove_prefix(1);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        std::string_view parameter = rest.substr(0, rest.find(';'));
        auto eq = parameter.find('=');
        if (eq == std::string_view::npos || !is_token(parameter.substr(0, eq))) return false;
        rest.remove_prefix(parameter.size());
    }
    return true;
}

// Wraps the text in double quotes and puts a backslash before any '"' or '\' inside, so a"b
// becomes "a\"b".
std::string quote_part(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

// Produces name=value pairs joined by '&' in the fields' order, with each name and value
// form-encoded; an empty list gives an empty string.
std::string encode_form(const Fields& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '&';
        str::percent::form_encode_into(out, fields[i].first);
        out += '=';
        str::percent::form_encode_into(out, fields[i].second);
    }
    return out;
}

Result<PreparedBody> prepare(const Body& body, const std::vector<attachment::Attachment>& attachments,
                             Headers& headers, const std::filesystem::path& base_path) {
    // Without attachments each body kind maps directly: None to an empty Ready buffer, Raw to its
    // own shared bytes, Form to encoded bytes plus a form content-type, and File to a resolved
    // path that apply or record reads later.
    if (attachments.empty()) {
        return std::visit(
            halvern::Overloaded{
                [](const None&) -> Result<PreparedBody> { return Ready{std::make_shared<const std::string>()}; },
                [](const Raw& raw) -> Result<PreparedBody> { return Ready{raw.bytes}; },
                [&](const Form& form) -> Result<PreparedBody> {
                    headers.insert("content-type", "application/x-www-form-urlencoded");
                    return Ready{std::make_shared<const std::string>(encode_form(form.fields))};
                },
                [&](const File& file) -> Result<PreparedBody> { return ResolvedFile{resolve(base_path, file.path)}; },
            },
            body);
    }
    // Only None and Form can carry attachments; a Form's fields become the multipart text parts.
    if (std::holds_alternative<Raw>(body) || std::holds_alternative<File>(body)) {
        return std::unexpected(InvalidRequest::make(
            "files can't be attached to a JSON or raw body: give the other fields to `form` instead"));
    }
    Multipart multipart;
    if (const Form* form = std::get_if<Form>(&body)) multipart.fields = form->fields;
    // Every file name is checked before any copy is made, so a bad name fails the call with
    // nothing added. The file name is later written into a part header line, where a line break
    // would end that line early.
    for (const attachment::Attachment& file : attachments) {
        if (has_control_character(file.file_name)) {
            return std::unexpected(InvalidRequest::make(fmt::format(
                "the file name of the `{}` attachment can't hold a line break or other control character", file.name)));
        }
    }
    for (const attachment::Attachment& file : attachments) {
        // Each attachment is copied, so the caller's list keeps its relative paths while the
        // multipart gets absolute ones.
        attachment::Attachment copy = file;
        if (auto* path = std::get_if<attachment::Path>(&copy.source)) path->path = resolve(base_path, path->path);
        multipart.attachments.push_back(std::move(copy));
    }
    // Any content-type the caller set is dropped, because apply sets the multipart one, which has
    // to carry the boundary.
    headers.remove("content-type");
    return multipart;
}

Result<Wire> apply(const PreparedBody& body, std::string_view method, const Headers& headers) {
    Wire wire;
    // An empty body sends no bytes. content-length 0 is added only for POST, PUT and PATCH, and
    // only when the caller's headers don't already hold a length.
    if (const Ready* ready = std::get_if<Ready>(&body)) {
        if (!ready->bytes->empty()) {
            wire.bytes = *ready->bytes;
            wire.headers.insert("content-length", std::to_string(wire.bytes.size()));
        } else if ((method == "POST" || method == "PUT" || method == "PATCH") && !headers.contains("content-length")) {
            wire.headers.insert("content-length", "0");
        }
        return wire;
    }
    // The file is read here rather than in prepare, so the bytes sent are what the file holds when
    // apply runs.
    if (const ResolvedFile* file = std::get_if<ResolvedFile>(&body)) {
        Result<std::string> data = read_file(file->path);
        if (!data) return std::unexpected(std::move(data).error());
        wire.bytes = std::move(*data);
        wire.headers.insert("content-length", std::to_string(wire.bytes.size()));
        return wire;
    }
    const Multipart& multipart = std::get<Multipart>(body);
    // One random boundary is used for every delimiter line and for the content-type header below,
    // so all of them agree.
    std::string boundary = "halvern-" + str::random::random(24);
    for (const auto& [name, value] : multipart.fields) {
        wire.bytes += fmt::format("--{}\r\ncontent-disposition: form-data; name={}\r\n\r\n", boundary, quote_part(name));
        wire.bytes += value;
        wire.bytes += "\r\n";
    }
    for (const attachment::Attachment& file : multipart.attachments) {
        std::string content_type = file.resolved_content_type();
        // Content types are validated here, after the text parts are already written. A bad type
        // fails the whole call and the partly built wire is discarded.
        if (!is_mime_type(content_type)) {
            return std::unexpected(
                InvalidRequest::make(fmt::format("the content type of `{}` isn't valid", file.file_name)));
        }
        std::string data;
        if (const auto* path = std::get_if<attachment::Path>(&file.source)) {
            Result<std::string> read = read_file(path->path);
            if (!read) return std::unexpected(std::move(read).error());
            data = std::move(*read);
        } else {
            data = *std::get<attachment::Bytes>(file.source).data;
        }
        wire.bytes += fmt::format("--{}\r\ncontent-disposition: form-data; name={}; filename={}\r\ncontent-type: {}\r\n\r\n",
                                  boundary, quote_part(file.name), quote_part(file.file_name), content_type);
        wire.bytes += data;
        wire.bytes += "\r\n";
    }
    // The closing delimiter ends in "--". content-length is measured after it is appended, so the
    // length counts every byte.
    wire.bytes += fmt::format("--{}--\r\n", boundary);
    wire.headers.insert("content-type", "multipart/form-data; boundary=" + boundary);
    wire.headers.insert("content-length", std::to_string(wire.bytes.size()));
    return wire;
}

// Unlike apply, this builds nothing for the wire. A multipart body is kept as fields and files,
// its content-type is recorded without a boundary, and attachment content types are not validated.
Result<RecordedBody> record(const PreparedBody& body, Headers& headers) {
    if (const Ready* ready = std::get_if<Ready>(&body)) return RecordedBody(*ready->bytes);
    if (const ResolvedFile* file = std::get_if<ResolvedFile>(&body)) {
        Result<std::string> data = read_file(file->path);
        if (!data) return std::unexpected(std::move(data).error());
        return RecordedBody(std::move(*data));
    }
    const Multipart& multipart = std::get<Multipart>(body);
    headers.insert("content-type", "multipart/form-data");
    RecordedMultipart recorded{multipart.fields, {}};
    for (const attachment::Attachment& file : multipart.attachments) {
        std::string data;
        if (const auto* path = std::get_if<attachment::Path>(&file.source)) {
            Result<std::string> read = read_file(path->path);
            if (!read) return std::unexpected(std::move(read).error());
            data = std::move(*read);
        } else {
            data = *std::get<attachment::Bytes>(file.source).data;
        }
        recorded.files.push_back(RecordedFile{file.name, file.file_name, file.resolved_content_type(), std::move(data)});
    }
    return RecordedBody(std::move(recorded));
}

}  // namespace halvern::http::client::body
