/*
 * Checks uploaded files against rules for presence, image type, MIME type or extension, and size.
 * Each public check builds a per-upload predicate and hands it to `every_upload`, which accepts a
 * single upload or a non-empty list or map of them and requires every element to pass. `verdict`
 * then turns the pass/fail result into either no message or the rule's failure message, filling in
 * parameters such as the accepted values or the size limit.
 */
#include <halvern/validation/files.hpp>

#include <halvern/http/upload.hpp>
#include <halvern/str/ascii.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

namespace halvern::validation::files {

namespace {

using messages::RuleMessage;
using Upload = http::upload::UploadedFile;

// Compared exactly and case-sensitively against the detected extension, with no "jpeg" to "jpg"
// folding here.
constexpr std::array<std::string_view, 5> kImageExtensions = {"jpg", "png", "gif", "bmp", "webp"};

// Separates entries with ", ", so {"png", "jpg"} becomes "png, jpg"; an empty span gives an empty
// string.
std::string join(std::span<const std::string> texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// Whether every upload the value holds passes: one upload, or a non-empty list or map of them.
bool every_upload(const FieldValue& value, const std::function<bool(const Upload&)>& passes) {
    // A list or map element that is not a file fails the whole value.
    auto node_passes = [&](const decoded::Decoded& node) {
        decoded::File file = node.as_file();
        return file != nullptr && passes(*file);
    };
    if (decoded::File file = value.as_upload()) return passes(*file);
    if (const decoded::Decoded* node = value.as_input()) {
        // An empty list or map fails, so "no files" never satisfies a file rule.
        if (const auto* list = node->if_list()) return !list->empty() && std::all_of(list->begin(), list->end(), node_passes);
        if (const auto* map = node->if_map()) {
            return !map->empty() && std::all_of(map->begin(), map->end(), [&](const auto& entry) { return node_passes(entry.second); });
        }
        return false;
    }
    // List elements are probed by index "0", "1", … until one is missing, so elements after a gap
    // are never checked; if index 0 is missing, `any` stays false and the check fails.
    if (value.kind() == FieldValue::Kind::list) {
        bool any = false;
        for (std::size_t i = 0;; ++i) {
            FieldValue item = value.get_path(std::to_string(i));
            if (item.is_missing()) break;
            any = true;
            decoded::File file = item.as_upload();
            if (file == nullptr || !passes(*file)) return false;
        }
        return any;
    }
    // Strings, missing values and other kinds are not uploads and fail.
    return false;
}

// Folding lets "JPEG", "jpeg" and "jpg" compare equal, e.g. "JPEG" becomes "jpg".
std::string normalize_extension(std::string_view extension) {
    std::string lowered = str::ascii::lower(extension);
    return lowered == "jpeg" ? std::string("jpg") : lowered;
}

// An entry containing '/' is matched against the detected MIME type, and any other entry against
// the detected extension; without a detected MIME type, even extension entries fail.
bool mime_matches(const Upload& upload, std::string_view entry) {
    auto mime = upload.detected_mime();
    auto extension = upload.detected_extension();
    if (!mime) return false;
    if (entry.find('/') != std::string_view::npos) {
        if (entry.ends_with("/*")) {
            std::string_view family = entry.substr(0, entry.size() - 2);
            return str::ascii::iequals(mime->substr(0, mime->find('/')), family);
        }
        return str::ascii::iequals(*mime, entry);
    }
    return extension && normalize_extension(*extension) == normalize_extension(entry);
}

// Saturates instead of wrapping, e.g. 2 becomes 2048, while any value above max/1024 becomes the
// uint64 maximum.
std::uint64_t bytes_of(std::uint64_t kilobytes) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return kilobytes > kMax / 1024 ? kMax : kilobytes * 1024;
}

std::optional<RuleMessage> verdict(bool passes, RuleMessage failure) {
    if (passes) return std::nullopt;
    return failure;
}

}  // namespace

// Any upload shape accepted by `every_upload` passes; only the shape is checked.
std::optional<RuleMessage> check_file(const FieldValue& value) {
    return verdict(every_upload(value, [](const Upload&) { return true; }), RuleMessage::rule("file"));
}

std::optional<RuleMessage> check_image(const FieldValue& value) {
    return verdict(every_upload(value,
                                [](const Upload& upload) {
                                    auto extension = upload.detected_extension();
                                    return extension && std::find(kImageExtensions.begin(), kImageExtensions.end(),
                                                                  *extension) != kImageExtensions.end();
                                }),
                   RuleMessage::rule("image"));
}

// An upload passes if at least one entry matches it.
std::optional<RuleMessage> check_mimes(const FieldValue& value, std::span<const std::string> entries) {
    return verdict(every_upload(value,
                                [&](const Upload& upload) {
                                    return std::any_of(entries.begin(), entries.end(),
                                                       [&](const std::string& entry) { return mime_matches(upload, entry); });
                                }),
                   RuleMessage::rule("mimes").with("values", join(entries)));
}

// Uses the upload's own `extension()`, not the detected one, compared case-insensitively with no
// "jpeg" folding.
std::optional<RuleMessage> check_extensions(const FieldValue& value, std::span<const std::string> entries) {
    return verdict(every_upload(value,
                                [&](const Upload& upload) {
                                    auto extension = upload.extension();
                                    return extension && std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
                                               return str::ascii::iequals(*extension, entry);
                                           });
                                }),
                   RuleMessage::rule("extensions").with("values", join(entries)));
}

// Inclusive: with 2 kilobytes, a 2048-byte upload passes and a 2047-byte one fails.
std::optional<RuleMessage> check_min_kilobytes(const FieldValue& value, std::uint64_t kilobytes) {
    return verdict(every_upload(value, [&](const Upload& upload) { return upload.size() >= bytes_of(kilobytes); }),
                   RuleMessage::rule("min_kilobytes").with("min", std::to_string(kilobytes)));
}

// Inclusive upper bound, converted with the same saturation, so huge limits accept every size.
std::optional<RuleMessage> check_max_kilobytes(const FieldValue& value, std::uint64_t kilobytes) {
    return verdict(every_upload(value, [&](const Upload& upload) { return upload.size() <= bytes_of(kilobytes); }),
                   RuleMessage::rule("max_kilobytes").with("max", std::to_string(kilobytes)));
}

}  // namespace halvern::validation::files
