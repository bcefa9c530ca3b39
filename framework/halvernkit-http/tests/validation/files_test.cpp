/*
 * Tests the file rules of the validation library against uploads built in memory. Each upload
 * wraps a byte string in an UploadedFile whose content type is whatever the upload detector finds
 * in those bytes. A rule passes when it returns no message, so the tests read an empty optional as
 * a pass. Image and MIME checks follow the bytes, while extension checks follow the client's file
 * name. Lists of uploads and kilobyte limits are tested on their own.
 */
#include <halvern/validation/files.hpp>

#include "http/upload/stored_file.hpp"

#include <halvern/http/upload.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

namespace files = halvern::validation::files;
using halvern::http::upload::UploadedFile;
using halvern::validation::FieldValue;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::File;

// The first bytes of each kind, as their encoders write them.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
const std::string kGif = std::string("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02D\x01\0;", 42);

// Builds a shared, read-only upload whose type is what detect finds in the bytes; the path is
// never read here. A size of zero means "use the byte count", so one byte can claim 1024 bytes,
// while an empty body with size 0 stays at 0.
File upload(std::string name, const std::string& bytes, std::uint64_t size = 0) {
    return std::make_shared<const UploadedFile>(std::move(name), std::nullopt, "/nonexistent/upload",
                                                halvern::http::upload::detail::detect(bytes),
                                                size != 0 ? size : bytes.size());
}

TEST(FileRules, ContentDecidesTypesAndTheClientNameExtensions) {
    const File png = upload("photo.png", kPng);
    const File jpeg = upload("PHOTO.Jpg", kJpeg);
    const File gif = upload("anim.gif", kGif);
    // Text under a PNG name: the image and MIME rules refuse it, yet the extension rule passes it,
    // because extensions follow the name and not the content.
    const File text = upload("photo.png", "just some words");
    // A name that starts with a dot; the extension rule refuses it against the list {"JPG"}.
    const File dotfile = upload(".env", "A=1");
    auto pass = [](const std::optional<halvern::validation::messages::RuleMessage>& failure) { return !failure; };
    // Upper case here against the name PHOTO.Jpg still passes, so extensions match without regard
    // to case in this pair.
    const std::vector<std::string> jpg{"JPG"};
    const std::vector<std::string> jpeg_entry{"jpeg"};
    // A wildcard entry accepts both PNG and GIF content, an exact entry in upper case also
    // matches, and a bare entry such as "jpeg" is accepted for JPEG content.
    const std::vector<std::string> images{"image/*"};
    const std::vector<std::string> exact{"IMAGE/PNG"};
    const std::vector<std::string> png_entry{"png"};
    EXPECT_TRUE(pass(files::check_image(FieldValue::upload(png))));
    EXPECT_TRUE(pass(files::check_image(FieldValue::upload(gif))));
    EXPECT_FALSE(pass(files::check_image(FieldValue::upload(text))));
    EXPECT_TRUE(pass(files::check_extensions(FieldValue::upload(jpeg), jpg)));
    EXPECT_FALSE(pass(files::check_extensions(FieldValue::upload(dotfile), jpg)));
    EXPECT_TRUE(pass(files::check_mimes(FieldValue::upload(jpeg), jpeg_entry)));
    EXPECT_TRUE(pass(files::check_mimes(FieldValue::upload(png), images)));
    EXPECT_TRUE(pass(files::check_mimes(FieldValue::upload(gif), images)));
    EXPECT_TRUE(pass(files::check_mimes(FieldValue::upload(png), exact)));
    EXPECT_FALSE(pass(files::check_mimes(FieldValue::upload(text), png_entry)));
    EXPECT_TRUE(pass(files::check_extensions(FieldValue::upload(text), png_entry)));
    // The failure message lists the allowed entries after the field label; it is rendered with no
    // customisation and no override.
    EXPECT_EQ(files::check_mimes(FieldValue::upload(text), images)->render("cover", nullptr, std::nullopt),
              "The cover field must be a file of type: image/*.");
}

TEST(FileRules, EveryUploadOfAListAndSizesInKilobytes) {
    const File png = upload("a.png", kPng);
    const Decoded empty{halvern::validation::decoded::List{}};
    const Decoded mixed{halvern::validation::decoded::List{Decoded(png), Decoded("text")}};
    const Decoded both{halvern::validation::decoded::List{Decoded(png), Decoded(upload("b.gif", kGif))}};
    // An empty list is refused by both the file rule and the image rule.
    EXPECT_TRUE(files::check_file(FieldValue::input(empty)).has_value());
    EXPECT_TRUE(files::check_image(FieldValue::input(empty)).has_value());
    // One non-file entry makes the whole list fail.
    EXPECT_TRUE(files::check_file(FieldValue::input(mixed)).has_value());
    // Every entry is an image, so the image rule passes the list.
    EXPECT_FALSE(files::check_image(FieldValue::input(both)).has_value());
    // Plain text that names a file is not a file.
    EXPECT_TRUE(files::check_file(FieldValue::text("a.png")).has_value());
    // 1024 bytes passes a maximum of 1 and 1025 bytes fails it, so sizes are measured in 1024-byte
    // units and one extra byte goes over.
    EXPECT_FALSE(files::check_max_kilobytes(FieldValue::upload(upload("k.bin", "x", 1024)), 1).has_value());
    EXPECT_TRUE(files::check_max_kilobytes(FieldValue::upload(upload("k.bin", "x", 1025)), 1).has_value());
    // An empty upload meets a minimum of zero.
    EXPECT_FALSE(files::check_min_kilobytes(FieldValue::upload(upload("e.bin", "", 0)), 0).has_value());
    // A limit of UINT64_MAX still lets a small file pass, so a very large limit must not wrap
    // around in the comparison.
    EXPECT_FALSE(files::check_max_kilobytes(FieldValue::upload(png), UINT64_MAX).has_value());
}

}  // namespace
