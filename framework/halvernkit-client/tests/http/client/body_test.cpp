#include <halvern/http/client/body.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace client = halvern::http::client;
namespace body = client::body;
using client::Headers;
using client::attachment::Attachment;

TEST(Body, EncodesFormsAsTheUrlStandardSays) {
    EXPECT_EQ(body::encode_form({}), "");
    EXPECT_EQ(body::encode_form({{"a b", "c+d"}, {"*-._", "~!"}, {"e", ""}, {"e", "\xC3\xA9"}}),
              "a+b=c%2Bd&*-._=%7E%21&e=&e=%C3%A9");
}

TEST(Body, PreparesEachKindAndItsContentType) {
    halvern::testkit::TempDir base;
    Headers headers;
    headers.insert("content-type", "text/plain");
    auto form = body::prepare(body::Form{{{"a", "1"}}}, {}, headers, base.path());
    ASSERT_TRUE(form);
    EXPECT_EQ(*std::get<body::Ready>(*form).bytes, "a=1");
    EXPECT_EQ(headers.get("content-type"), "application/x-www-form-urlencoded");

    auto file = body::prepare(body::File{"in/data.bin"}, {}, headers, base.path());
    EXPECT_EQ(std::get<body::ResolvedFile>(*file).path, base.path() / "in/data.bin");
    auto absolute = body::prepare(body::File{"/etc/hostname"}, {}, headers, base.path());
    EXPECT_EQ(std::get<body::ResolvedFile>(*absolute).path, "/etc/hostname");

    auto multipart = body::prepare(body::Form{{{"a", "1"}}}, {Attachment::bytes("f", "x.txt", "hi")}, headers, base.path());
    ASSERT_TRUE(multipart);
    EXPECT_EQ(std::get<body::Multipart>(*multipart).fields.size(), 1u);
    EXPECT_FALSE(headers.contains("content-type"));
}

TEST(Body, RefusesFilesBesideARawBodyAndControlCharactersInNames) {
    Headers headers;
    auto missing = Attachment::path("f", "x.pdf", "/nowhere/x.pdf");
    for (const body::Body& raw : {body::Body(body::Raw{std::make_shared<const std::string>("{}")}), body::Body(body::File{"a"})}) {
        auto prepared = body::prepare(raw, {missing}, headers, ".");
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().to_string(),
                  "files can't be attached to a JSON or raw body: give the other fields to `form` instead");
    }
    for (const char* name : {"a\tb.txt", "a\nb.txt", "a\xC2\x85" "b.txt"}) {
        auto prepared = body::prepare(body::None{}, {Attachment::bytes("upload", name, "")}, headers, ".");
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().to_string(),
                  "the file name of the `upload` attachment can't hold a line break or other control character");
    }
    EXPECT_TRUE(body::prepare(body::None{}, {Attachment::bytes("upload", "r\xC3\xA9sum\xC3\xA9.txt", "")}, headers, "."));
}

TEST(Body, GuessesContentTypesFromTheFileName) {
    EXPECT_EQ(Attachment::bytes("f", "r.pdf", "").resolved_content_type(), "application/pdf");
    EXPECT_EQ(Attachment::bytes("f", "R.PNG", "").resolved_content_type(), "image/png");
    EXPECT_EQ(Attachment::bytes("f", "README", "").resolved_content_type(), "application/octet-stream");
    EXPECT_EQ(Attachment::bytes("f", "a.txt", "", "text/plain; charset=utf-8").resolved_content_type(),
              "text/plain; charset=utf-8");
}

TEST(Body, AppliesAndRecordsPreparedBodies) {
    halvern::testkit::TempDir base;
    std::ofstream(base.path() / "a.txt") << "from disk";
    Headers headers;
    auto prepared = body::prepare(body::None{}, {Attachment::path("doc", "a.txt", "a.txt"), Attachment::bytes("raw", "b.bin", "xy", "not a type")},
                                  headers, base.path());
    ASSERT_TRUE(prepared);
    auto wire = body::apply(*prepared, "POST", headers);
    ASSERT_FALSE(wire);
    EXPECT_EQ(wire.error().to_string(), "the content type of `b.bin` isn't valid");
    Headers recorded_headers;
    auto recorded = body::record(*prepared, recorded_headers);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded_headers.get("content-type"), "multipart/form-data");
    const auto& files = std::get<body::RecordedMultipart>(*recorded).files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].data, "from disk");
    EXPECT_EQ(files[0].content_type, "text/plain");
    EXPECT_EQ(files[1].content_type, "not a type");

    auto gone = body::apply(body::ResolvedFile{base.path() / "gone.txt"}, "PUT", headers);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().to_string(), "the file `" + (base.path() / "gone.txt").string() + "` can't be read");
    ASSERT_NE(gone.error().source(), nullptr);

    Headers with_length;
    with_length.insert("content-length", "0");
    for (const auto& [method, headers_in, length] :
         {std::tuple{"POST", Headers{}, std::optional<std::string_view>("0")}, std::tuple{"GET", Headers{}, std::optional<std::string_view>()},
          std::tuple{"PATCH", with_length, std::optional<std::string_view>()}}) {
        SCOPED_TRACE(method);
        auto empty = body::apply(body::Ready{std::make_shared<const std::string>()}, method, headers_in);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->headers.get("content-length"), length);
    }
}

}  // namespace
