#include <halvern/storage/halvern_cloud/client.hpp>

#include <gtest/gtest.h>

namespace {

namespace cloud = halvern::storage::halvern_cloud;

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

cloud::SigningInput aws_example(std::string path, std::string query) {
    cloud::SigningInput input;
    input.method = "GET";
    input.path = std::move(path);
    input.query = std::move(query);
    input.headers = {{"host", "examplebucket.s3.amazonaws.com"},
                     {"x-amz-content-sha256", std::string(kEmptyHash)},
                     {"x-amz-date", "20130524T000000Z"}};
    input.payload_hash = std::string(kEmptyHash);
    input.amz_date = "20130524T000000Z";
    input.region = "us-east-1";
    input.access_key_id = "AKIAIOSFODNN7EXAMPLE";
    input.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    return input;
}

TEST(ObjectStoreSigning, GivesThePublishedSignaturesOfTheKnownExamples) {
    cloud::SigningInput ranged = aws_example("/test.txt", "");
    ranged.headers.emplace("range", "bytes=0-9");
    cloud::Signature get = cloud::sign(ranged);
    EXPECT_EQ(get.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(get.signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(get.authorization,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    cloud::Signature list = cloud::sign(aws_example("/", "max-keys=2&prefix=J"));
    EXPECT_EQ(list.signature, "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

cloud::Settings store_at(std::string endpoint) {
    return cloud::Settings{"media", std::move(endpoint), "auto", "key-id", "secret", std::nullopt};
}

std::string sent_header(const cloud::PreparedRequest& prepared, std::string_view name) {
    for (const auto& [n, v] : prepared.headers) {
        if (n == name) return v;
    }
    return "<none>";
}

TEST(ObjectStoreSigning, AddressesTheBucketPathStyleWithEachPartEncodedOnce) {
    struct Case {
        std::string endpoint;
        cloud::ObjectRequest request;
        std::string url;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"https://store.test", {"GET", "a b+c~/\xC3\xA9", {}, {}, {}}, "https://store.test/media/a%20b%2Bc~/%C3%A9", "store.test"},
        {"https://store.test///", {"GET", "a", {}, {}, {}}, "https://store.test/media/a", "store.test"},
        {"https://store.test:443", {"GET", "a", {}, {}, {}}, "https://store.test:443/media/a", "store.test"},
        {"http://store.test:80", {"GET", "a", {}, {}, {}}, "http://store.test:80/media/a", "store.test"},
        {"http://127.0.0.1:9000", {"GET", "a", {}, {}, {}}, "http://127.0.0.1:9000/media/a", "127.0.0.1:9000"},
        {"https://store.test:80", {"GET", "a", {}, {}, {}}, "https://store.test:80/media/a", "store.test:80"},
        {"https://store.test/prefix/", {"HEAD", "a//b", {}, {}, {}}, "https://store.test/prefix/media/a//b", "store.test"},
        {"https://store.test", {"GET", "", {}, {}, {}}, "https://store.test/media", "store.test"},
        {"https://store.test", {"POST", "a", {{"uploads", ""}}, {}, {}}, "https://store.test/media/a?uploads=", "store.test"},
        {"https://store.test",
         {"PUT", "a", {{"uploadId", "x/y"}, {"partNumber", "2"}}, {}, "part"},
         "https://store.test/media/a?partNumber=2&uploadId=x%2Fy",
         "store.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + c.request.key);
        auto prepared = cloud::prepare(store_at(c.endpoint), c.request, "20260314T091502Z");
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        EXPECT_EQ(prepared->url, c.url);
        EXPECT_NE(prepared->signature.canonical_request.find("\nhost:" + c.host + "\n"), std::string::npos)
            << prepared->signature.canonical_request;
        // What is signed is what is sent: the URL's own path and query.
        std::string target = c.url.substr(c.url.find('/', std::string_view("https://").size()));
        std::size_t mark = target.find('?');
        std::string path = target.substr(0, mark);
        std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
        EXPECT_TRUE(prepared->signature.canonical_request.starts_with(c.request.method + "\n" + path + "\n" + query + "\n"))
            << prepared->signature.canonical_request;
    }
    auto slash = cloud::prepare(store_at("https://store.test/"), {"GET", "a", {}, {}, {}}, "20260314T091502Z");
    auto bare = cloud::prepare(store_at("https://store.test"), {"GET", "a", {}, {}, {}}, "20260314T091502Z");
    EXPECT_EQ(slash->signature.signature, bare->signature.signature);
}

TEST(ObjectStoreSigning, SignsTheLengthOfWritesOnlyAndTheTokenWhenThereIsOne) {
    cloud::Settings with_token = store_at("https://store.test");
    with_token.security_token = "token";
    auto post = cloud::prepare(with_token, {"POST", "a", {{"uploads", ""}}, {}, {}}, "20260314T091502Z");
    ASSERT_TRUE(post);
    EXPECT_EQ(sent_header(*post, "content-length"), "0");
    EXPECT_EQ(sent_header(*post, "x-amz-security-token"), "token");
    EXPECT_EQ(sent_header(*post, "x-amz-content-sha256"), kEmptyHash);
    EXPECT_EQ(post->signature.signed_headers, "content-length;host;x-amz-content-sha256;x-amz-date;x-amz-security-token");
    EXPECT_EQ(post->headers.back().first, "authorization");
    auto get = cloud::prepare(store_at("https://store.test"), {"GET", "a", {}, {{"range", " bytes=0-1 "}}, {}}, "20260314T091502Z");
    ASSERT_TRUE(get);
    EXPECT_EQ(sent_header(*get, "content-length"), "<none>");
    EXPECT_NE(get->signature.canonical_request.find("\nrange:bytes=0-1\n"), std::string::npos);
    auto bad = cloud::prepare(store_at("https://store.test"), {"GET", "a", {}, {{"if-match", "\"\xC3\xA9\""}}, {}},
                              "20260314T091502Z");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("the storage backend failed: "));
}

TEST(ObjectStoreXml, UnescapesInOnePassAndLeavesWhatIsNoReference) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a&lt;b&gt;&amp;&quot;&apos;", "a<b>&\"'"},
        {"&amp;lt;", "&lt;"},
        {"&#x41;&#X41;&#65;", "AAA"},
        {"&#xE9;", "\xC3\xA9"},
        {"&nope; & tail", "&nope; & tail"},
        {"&#xD800;&#1114112;", "&#xD800;&#1114112;"},
        {"a & b &lt;", "a & b <"},
    };
    for (const auto& [escaped, text] : cases) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(cloud::xml::unescape(escaped), text);
    }
    EXPECT_EQ(cloud::xml::element_text("<Error><Code>NoSuchKey</Code><Code>x</Code></Error>", "Code"), "NoSuchKey");
    EXPECT_EQ(cloud::xml::element_text("<Code a=\"1\">x</Code>", "Code"), std::nullopt);
    EXPECT_EQ(cloud::xml::element_text("<Code>x", "Code"), std::nullopt);
    EXPECT_EQ(cloud::xml::completion_document({"\"a&<>'\"", "b"}),
              "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;a&amp;&lt;&gt;'&quot;</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>b</ETag></Part></CompleteMultipartUpload>");
}

TEST(ObjectStoreXml, AServiceErrorShowsTheStatusAndWhatTheStoreSaid) {
    EXPECT_EQ(fmt::format("{}", cloud::ServiceError{403, "AccessDenied", "Access Denied"}),
              "Halvern Cloud Object Storage responded with 403 Forbidden (AccessDenied): Access Denied");
    EXPECT_EQ(fmt::format("{}", cloud::ServiceError{503, "", ""}),
              "Halvern Cloud Object Storage responded with 503 Service Unavailable");
    EXPECT_EQ(fmt::format("{}", cloud::ServiceError{500, "", "boom"}),
              "Halvern Cloud Object Storage responded with 500 Internal Server Error: boom");
    EXPECT_EQ(fmt::format("{}", cloud::ServiceError{599, "X", ""}),
              "Halvern Cloud Object Storage responded with 599 <unknown status code> (X)");
}

}  // namespace
