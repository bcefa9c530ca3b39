/*
 * Tests mail attachments: their JSON form, the file names and content types they derive, and how
 * reading and resolving them spend a byte budget. The budget tests run inside a MailApp whose
 * directory and "files" disk hold the files written for each test. A FakeStore backs a cloud disk,
 * and a TestServer answers downloads with either a declared length or chunks. Each budget test
 * checks the outcome and also that a failed read leaves the budget as it was.
 */
#include "storage/support/fake_store.hpp"
#include "support/mail_app.hpp"

#include <halvern/json/convert.hpp>
#include <halvern/mail/attachment.hpp>
#include <halvern/testkit/test_server.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::mail::attachment {
namespace {

using fakes::MailApp;
using testkit::Reply;
using testkit::TestServer;

// Sizes for the budget tests; the first budget test shows kLimit to be 25 MiB, since 10 + 10 + 5
// MiB spend it exactly to 0.
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(AttachmentJson, ReadsEachSourceAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        std::optional<Attachment> read;
        std::string message;
    };
    // Each case pairs JSON text with the attachment it must read to, or with a fragment of the
    // expected error. The source is tagged by "from"; an unknown top-level key such as "x" is
    // ignored, and a null name reads as absent. Malformed base64 and sources that aren't objects
    // are rejected.
    const std::vector<Case> cases = {
        {R"({"source":{"path":"a.txt","from":"path"}})", Attachment::from_path("a.txt"), ""},
        {R"({"source":{"from":"bytes","data":"QQ=="},"name":null})", Attachment::from_bytes("A"), ""},
        {R"({"source":{"from":"bytes","data":"QQ"}})", std::nullopt, "invalid base64"},
        {R"({"source":{"from":"bytes","data":"QR=="}})", std::nullopt, "invalid base64"},
        {R"({"source":{"from":"bytes","data":"Q Q=="}})", std::nullopt, "invalid base64"},
        {R"({"source":{"from":"storage","path":"a/b.pdf"},"x":1})", Attachment::from_storage(std::nullopt, "a/b.pdf"), ""},
        {R"({"source":{"from":"storage","disk":"files","path":"b"},"content_id":"c1"})",
         Attachment::from_storage("files", "b").with_content_id("c1"), ""},
        {R"({"source":{"from":"url","url":"https://x.test/a"},"content_type":"text/plain","name":"n"})",
         Attachment::from_url("https://x.test/a").with_content_type("text/plain").named("n"), ""},
        {R"({"source":{"from":"file","path":"a"}})", std::nullopt,
         "unknown variant `file`, expected one of `bytes`, `path`, `storage`, `url`"},
        {R"({"source":{"from":"url"}})", std::nullopt, "missing field `url`"},
        {R"({"name":"a"})", std::nullopt, "missing field `source`"},
        {R"("a")", std::nullopt, "struct Attachment"},
        {R"({"source":"bytes"})", std::nullopt, "internally tagged enum Source"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        auto read = json::from_json_text<Attachment>(item.text);
        if (item.read) {
            ASSERT_TRUE(read.has_value()) << read.error().text();
            EXPECT_EQ(*read, *item.read);
        } else {
            ASSERT_FALSE(read.has_value());
            // Only a substring is matched, so the wording around it may change without breaking
            // these cases.
            EXPECT_NE(read.error().text().find(item.message), std::string::npos) << read.error().text();
        }
    }
    // Reads the decoded bytes out of the FromBytes source to pin down the data itself, not only
    // Attachment equality.
    auto bytes = json::from_json_text<Attachment>(R"({"source":{"from":"bytes","data":"QQ=="}})");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*std::get<FromBytes>(bytes->source().kind).data.bytes, std::string("\x41"));
}

TEST(AttachmentJson, WritesSourceFirstAndRoundTrips) {
    Attachment written = Attachment::from_bytes("hi").named("a.txt");
    // The expected text fixes the member order: source first, then name, content_type and
    // content_id, with absent options written as null.
    EXPECT_EQ(json::to_json_text(written),
              R"({"source":{"from":"bytes","data":"aGk="},"name":"a.txt","content_type":null,"content_id":null})");
    Attachment stored = Attachment::from_storage(std::nullopt, "x/y.png").with_content_id("logo");
    auto text = json::to_json_text(stored);
    ASSERT_TRUE(text.has_value());
    // A storage source with no disk must read back equal to what was written.
    EXPECT_EQ(json::from_json_text<Attachment>(*text), stored);
}

TEST(AttachmentNames, DerivesFileNamesAndTypes) {
    struct Case {
        Attachment attachment;
        std::string file_name;
        std::string content_type;
    };
    // The name is the last path segment, or "attachment" when that segment is empty, and an
    // explicit empty name stays empty. For URLs the query and fragment are dropped and percent
    // escapes are kept, as in "a%20b.txt". The content type follows the extension unless it is set
    // explicitly.
    const std::vector<Case> cases = {
        {Attachment::from_bytes("x"), "attachment", "application/octet-stream"},
        {Attachment::from_bytes("x").named(""), "", "application/octet-stream"},
        {Attachment::from_path("/srv/files/report.pdf"), "report.pdf", "application/pdf"},
        {Attachment::from_path("notes"), "notes", "application/octet-stream"},
        {Attachment::from_storage("s", "a/b/"), "attachment", "application/octet-stream"},
        {Attachment::from_storage(std::nullopt, "a/b.png"), "b.png", "image/png"},
        {Attachment::from_url("https://x.test/a/b.png?size=2#top"), "b.png", "image/png"},
        {Attachment::from_url("https://x.test/files/"), "attachment", "application/octet-stream"},
        {Attachment::from_url("https://x.test/a%20b.txt"), "a%20b.txt", "text/plain"},
        {Attachment::from_path("a.pdf").with_content_type("text/x-mine"), "a.pdf", "text/x-mine"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.file_name);
        EXPECT_EQ(item.attachment.file_name(), item.file_name);
        EXPECT_EQ(item.attachment.content_type(), item.content_type);
    }
    // url() is set only for URL sources.
    EXPECT_EQ(Attachment::from_url("https://x.test/a").url(), std::optional<std::string_view>("https://x.test/a"));
    EXPECT_EQ(Attachment::from_path("a").url(), std::nullopt);
}

// Resolves each attachment in order against one shared budget and records "ok" or the error text,
// so later attachments see what earlier ones spent.
task::Task<std::vector<std::string>> resolve_all(std::vector<Attachment>& attachments, std::uint64_t& budget) {
    std::vector<std::string> outcomes;
    for (Attachment& attachment : attachments) {
        auto resolving = attachment.resolve(budget);
        Result<> resolved = co_await std::move(resolving);
        outcomes.push_back(resolved ? "ok" : resolved.error().to_string());
    }
    co_return outcomes;
}

TEST(AttachmentBudget, SharesTwentyFiveMebibytesAcrossTheEmail) {
    MailApp mail;
    mail.write("big/ten.bin", std::string(10 * kMiB, 'a'));
    mail.write("disk/stored.bin", std::string(10 * kMiB, 'b'));
    std::vector<Attachment> attachments = {
        Attachment::from_path("big/ten.bin"),
        Attachment::from_storage("files", "stored.bin"),
        Attachment::from_bytes(std::string(5 * kMiB, 'c')),
        Attachment::from_url("https://x.test/never-fetched.bin"),
        Attachment::from_bytes(""),
        Attachment::from_bytes("d").named("one.bin"),
    };
    // Worked budget: the 10 MiB path, the 10 MiB storage file and the 5 MiB bytes spend all 25
    // MiB. The URL is not fetched and the empty bytes cost nothing, so the one-byte one.bin then
    // exceeds the budget, which ends at 0.
    std::uint64_t budget = kLimit;
    auto outcomes = mail.run(resolve_all(attachments, budget));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok",
                                                  "the attachment `one.bin` would take the email's attachments over 25 MiB"}));
    EXPECT_EQ(budget, 0u);
    // Resolving names path and storage attachments after their file, gives a nameless bytes
    // attachment "attachment", and turns the stored file's contents into bytes.
    EXPECT_EQ(attachments[0].name(), "ten.bin");
    EXPECT_EQ(attachments[1].name(), "stored.bin");
    EXPECT_EQ(attachments[2].name(), "attachment");
    EXPECT_EQ(*std::get<FromBytes>(attachments[1].source().kind).data.bytes, std::string(10 * kMiB, 'b'));
    // The URL source stays a URL with no name, and the failed one.bin is left exactly as it was.
    EXPECT_TRUE(std::holds_alternative<FromUrl>(attachments[3].source().kind));
    EXPECT_EQ(attachments[3].name(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<FromBytes>(attachments[5].source().kind));
    EXPECT_EQ(attachments[5], Attachment::from_bytes("d").named("one.bin"));
}

TEST(AttachmentBudget, RefusesLargeSourcesBeforeReadingThem) {
    MailApp mail;
    mail.write("a.bin", std::string(11, 'a'));
    mail.write("disk/s.bin", std::string(11, 'b'));
    struct Case {
        Attachment attachment;
        std::string error;
        std::uint16_t status;
    };
    // Each file is 11 bytes against a budget of 10, so the size check fails with 413 and names the
    // path or storage path, not the display name shown.bin. Missing files and an undefined disk
    // fail with 500 instead.
    const std::vector<Case> cases = {
        {Attachment::from_path("a.bin"),
         "the attachment `" + (mail.dir.path() / "a.bin").string() + "` would take the email's attachments over 25 MiB", 413},
        {Attachment::from_storage("files", "s.bin").named("shown.bin"),
         "the attachment `s.bin` would take the email's attachments over 25 MiB", 413},
        {Attachment::from_path("gone.txt"),
         "couldn't read the attachment `" + (mail.dir.path() / "gone.txt").string() + "`: No such file or directory", 500},
        {Attachment::from_storage("files", "gone.txt"), "the file `gone.txt` doesn't exist", 500},
        {Attachment::from_storage("nope", "a"), "disk `nope` isn't defined", 500},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.error);
        std::uint64_t budget = 10;
        auto read = mail.run(item.attachment.read(budget));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().to_string(), item.error);
        EXPECT_EQ(read.error().status(), item.status);
        // Every failing read leaves the budget at 10.
        EXPECT_EQ(budget, 10u);
    }
}

TEST(AttachmentBudget, ReadsAHostedStoredFileWithOneSignedGet) {
    storage_tests::FakeStore store;
    store.store("docs/report.pdf", "%PDF");
    MailApp mail([&](config::Config& config) {
        config.filesystems.disk("cloud", config::filesystems::Disk{config::filesystems::CloudDiskSettings(
                                             "media", store.settings().endpoint, std::string(storage_tests::kStoreKeyId),
                                             std::string(storage_tests::kStoreSecret))});
    });
    Attachment stored = Attachment::from_storage("cloud", "docs/report.pdf");
    std::uint64_t budget = kLimit;
    auto resolved = mail.run(stored.resolve(budget));
    ASSERT_TRUE(resolved.has_value()) << resolved.error().to_string();
    EXPECT_EQ(stored, Attachment::from_bytes("%PDF").named("report.pdf"));
    // The 4-byte body is taken from the budget, and the store sees exactly one GET with a valid
    // signature, so no separate size request is made.
    EXPECT_EQ(budget, kLimit - 4);
    auto seen = store.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(store.bad_signatures.load(), 0);
}

TEST(AttachmentDownload, ChecksTheDeclaredLengthThenEveryChunk) {
    // /declared answers 11 bytes with a length. The others are chunked: /chunks sends two chunks
    // of 6 bytes and /small sends one.
    TestServer server([](const testkit::Seen& seen) {
        if (seen.target == "/declared") return Reply::text(200, std::string(11, 'x'));
        if (seen.target == "/missing") return Reply::text(404, "no");
        Reply chunked;
        chunked.chunks = {{std::chrono::milliseconds(0), std::string(6, 'y')}, {std::chrono::milliseconds(0), std::string(6, 'z')}};
        if (seen.target == "/small") chunked.chunks.pop_back();
        return chunked;
    });
    MailApp mail;
    struct Case {
        std::string path;
        std::optional<std::string> error;
    };
    // With a budget of 10, the declared 11 bytes fail and /chunks fails once its second chunk
    // reaches 12. /missing fails on its status, and /small passes, leaving 10 - 6 = 4.
    const std::vector<Case> cases = {
        {"/declared", "the attachment `declared` would take the email's attachments over 25 MiB"},
        {"/chunks", "the attachment `chunks` would take the email's attachments over 25 MiB"},
        {"/missing", "returned 404 Not Found"},
        {"/small", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        std::uint64_t budget = 10;
        auto read = mail.run(Attachment::from_url(server.url(item.path)).read(budget));
        if (item.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_NE(read.error().to_string().find(*item.error), std::string::npos) << read.error().to_string();
            EXPECT_EQ(budget, 10u);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(**read, std::string(6, 'y'));
            EXPECT_EQ(budget, 4u);
        }
    }
    // Each path is requested exactly once, in case order, so a failed download is not retried.
    std::vector<std::string> served;
    for (const auto& seen : server.seen()) served.push_back(seen.target);
    EXPECT_EQ(served, (std::vector<std::string>{"/declared", "/chunks", "/missing", "/small"}));
}

}  // namespace
}  // namespace halvern::mail::attachment
