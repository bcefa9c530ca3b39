#include "storage/support/files.hpp"

#include <halvern/errors/boundary.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/streamed_body.hpp>
#include <halvern/storage/disk.hpp>
#include <halvern/storage/local.hpp>
#include <halvern/storage/web.hpp>
#include <halvern/testkit/run.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

namespace storage = halvern::storage;
namespace pipeline = halvern::http::middleware::pipeline;
using halvern::task::Task;

// A handler's stored-file answer through the error boundary, its streamed body read as the
// server sends it.
class StoredAnswer : public ::testing::Test {
protected:
    halvern::testkit::TempDir root;
    std::shared_ptr<const storage::Disk> disk = std::make_shared<const storage::Disk>(
        storage::DiskBackend(std::make_shared<const storage::LocalDisk>(root.path(), std::nullopt, false)));

    pipeline::Response answer(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto handler = [disk = disk, path](pipeline::Request) -> Task<pipeline::Response> {
            auto file = storage::web::StoredFileResponse::make(disk, path).value();
            file.attachment = true;
            file.file_name = "Report 2026.txt";
            pipeline::Response placeholder = std::move(file).into_response();
            placeholder.set_header("x-kept", "yes");
            co_return placeholder;
        };
        pipeline::Request request("GET", *halvern::http::uri::Uri::parse("/download"));
        for (auto& [name, value] : headers) request.headers().append(name, value);
        pipeline::Pipeline chain({}, handler);
        return halvern::testkit::run(read_body(chain.call(std::move(request))));
    }

    static Task<pipeline::Response> read_body(Task<pipeline::Response> answering) {
        pipeline::Response response = co_await std::move(answering);
        auto streamed = response.extensions().remove<halvern::http::response::StreamedBody>();
        if (!streamed) co_return response;
        std::string body;
        for (;;) {
            auto chunk = co_await streamed->stream->read();
            if (!chunk || chunk->empty()) break;
            body.append(*chunk);
        }
        response.set_body(std::move(body));
        co_return response;
    }
};

TEST_F(StoredAnswer, AHandlersStoredFileIsServedWithItsHeadersAndRangeAndAMissingOneIsA404) {
    storage_tests::write_file(root / "reports/r.txt", "0123456789");
    pipeline::Response whole = answer("reports/r.txt");
    EXPECT_EQ(whole.status(), 200);
    EXPECT_EQ(whole.body(), "0123456789");
    EXPECT_EQ(whole.headers().get("content-disposition"), "attachment; filename=\"Report 2026.txt\"");
    EXPECT_EQ(whole.headers().get("x-content-type-options"), "nosniff");
    EXPECT_EQ(whole.headers().get("x-kept"), "yes");
    pipeline::Response part = answer("reports/r.txt", {{"range", "bytes=-2"}});
    EXPECT_EQ(part.status(), 206);
    EXPECT_EQ(part.body(), "89");
    EXPECT_EQ(part.headers().get("content-range"), "bytes 8-9/10");
    EXPECT_EQ(answer("reports/none.txt").status(), 404);
}

}  // namespace
