/*
 * Renders an `Error` as text in three forms: the plain message, the chain of source texts, and a
 * structured debug form. Context messages come first in the plain and chain forms, each followed
 * by ": ", and the cause's own text comes last. The debug form quotes every string with
 * `append_debug_quoted`. `Boxed` uses the wrapped `Error`'s debug string and lets type lookups
 * reach both that `Error` and its cause.
 */
#include <halvern/error/error.hpp>

#include <fmt/format.h>

#include <iterator>

namespace halvern::error {
namespace {

// Each message is followed by ": ", so the context "loading config" with the cause "file missing"
// gives "loading config: file missing". An empty context adds nothing.
void append_context(std::string& out, const std::vector<Message>& context) {
    for (const Message& message : context) {
        out += message.text;
        out += ": ";
    }
}

// The chain text: each link's text after ": ", except a text that the text so far equals or
// already quotes after a colon, so a source an outer error quoted is not repeated.
void append_chain(std::string& out, const DynError& cause) {
    std::string chain;
    std::string text;
    // Follows `source()` from the cause inward until a link has no source.
    for (const DynError* link = &cause; link != nullptr; link = link->source()) {
        text.clear();
        link->display(text);
        // For example, an outer text "read failed: disk full" with a source "disk full" leaves the
        // chain holding ": disk full", so the source is skipped.
        if (chain == text || chain.find(": " + text) != std::string::npos) continue;
        if (!chain.empty()) chain += ": ";
        chain += text;
    }
    out += chain;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    // Runs of bytes that stand as they are go in whole; only the others are escaped one by one.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up also pass unchanged, so UTF-8 sequences are copied as they stand.
        if (byte >= 0x20 && byte != 0x7f && c != '"' && c != '\\') continue;
        // Flushes the plain run before this byte, and the next run starts just after it.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
        }
    }
    // Copies the plain bytes after the last escaped one, or the whole text when nothing needed
    // escaping.
    out.append(text.substr(run));
    out += '"';
}

void format_debug(std::string& out, const Message& message) {
    out += "Message(";
    append_debug_quoted(out, message.text);
    out += ')';
}

void format_debug(std::string& out, const HttpError& error) {
    out += "HttpError(";
    append_debug_quoted(out, error.message);
    out += ')';
}

void format_debug(std::string& out, const IoError& error) {
    // The numeric code is written bare, while the category name and the message are quoted.
    fmt::format_to(std::back_inserter(out), "IoError {{ code: {}, category: ", error.code.value());
    append_debug_quoted(out, error.code.category().name());
    out += ", message: ";
    append_debug_quoted(out, error.code.message());
    out += " }";
}

// Only the cause's own display is used, and its sources are not followed.
std::string Error::to_string() const {
    std::string out;
    append_context(out, context_messages());
    cause().display(out);
    return out;
}

std::string Error::to_chain_string() const {
    // When the cause's message already contains its sources, the chain would repeat them, so the
    // plain text is used.
    if (sources_in_message()) return to_string();
    std::string out;
    append_context(out, context_messages());
    append_chain(out, cause());
    return out;
}

std::string Error::to_debug_string() const {
    std::string out;
    // The result has the shape `Error { status: ..., type: "...", context: [Message("..."), ...],
    // error: ..., location: Some(Location { ... }) }`, or `None` as the location.
    fmt::format_to(std::back_inserter(out), "Error {{ status: {}, type: ", status());
    append_debug_quoted(out, type());
    out += ", context: [";
    bool first = true;
    for (const Message& message : context_messages()) {
        if (!first) out += ", ";
        first = false;
        format_debug(out, message);
    }
    out += "], error: ";
    cause().debug(out);
    out += ", location: ";
    if (const auto& location = this->location()) {
        out += "Some(Location { file: ";
        append_debug_quoted(out, location->file_name());
        fmt::format_to(std::back_inserter(out), ", line: {}, column: {} }})", location->line(), location->column());
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

void Boxed::debug(std::string& out) const {
    out += "Boxed(";
    out += error_.to_debug_string();
    out += ')';
}

// Answers for `Boxed` itself and for the wrapped `Error`, then hands the query to that `Error`'s
// cause, so a lookup can see through the box.
const void* Boxed::find_type(const std::type_info& type) const noexcept {
    if (type == typeid(Boxed)) return this;
    if (type == typeid(Error)) return &error_;
    return error_.cause().find_type(type);
}

}  // namespace halvern::error
