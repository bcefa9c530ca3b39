// File storage against the plainest code that does the same work.
//
// A 1 MiB `Disk::write` to a local disk (the temporary file, its chunks, fsync, `renameat`, the
// directory's fsync, each a step on the blocking pool) against the same system calls made in one
// blocking call; a 1 MiB `Disk::read` streamed in 64 KiB chunks against open and 64 KiB reads in
// one blocking call; and signing a ranged GET of the object store (URL, canonical request, key
// derivation, signature) against the SHA-256 of a canonical request and the five HMAC-SHA256 of
// Signature Version 4 through OpenSSL's EVP. Prints the ratios.

#include "ratio_reporter.hpp"

#include <halvern/storage/disk.hpp>
#include <halvern/storage/halvern_cloud/client.hpp>
#include <halvern/storage/local.hpp>
#include <halvern/task/blocking.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>

namespace {

using halvern::task::Task;

constexpr std::size_t kSize = std::size_t{1} << 20;
constexpr std::size_t kChunk = std::size_t{64} << 10;

const halvern::testkit::TempDir& directory() {
    static const halvern::testkit::TempDir made("halvern-bench-storage");
    return made;
}

halvern::task::Runtime& runtime() {
    static halvern::task::Runtime shared(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 2});
    return shared;
}

const std::string& payload() {
    static const std::string bytes(kSize, 's');
    return bytes;
}

// The body as a client sends it: 64 KiB at a time.
class ChunkedPayload final : public halvern::http::body::Stream {
public:
    Task<halvern::Result<std::string_view>> read() override {
        std::size_t take = std::min(kChunk, payload().size() - offset_);
        std::string_view chunk(payload().data() + offset_, take);
        offset_ += take;
        co_return chunk;
    }

private:
    std::size_t offset_ = 0;
};

const halvern::storage::Disk& disk() {
    static const halvern::storage::Disk made(halvern::storage::DiskBackend(
        std::make_shared<const halvern::storage::LocalDisk>(directory().path() / "disk", std::nullopt, false)));
    return made;
}

Task<void> disk_write() {
    auto writing = disk().write("bench/file.bin", std::make_unique<ChunkedPayload>());
    if (!co_await std::move(writing)) std::abort();
}

Task<void> disk_read() {
    auto reading = disk().read("bench/file.bin");
    auto file = co_await std::move(reading);
    if (!file) std::abort();
    std::size_t total = 0;
    for (;;) {
        auto chunk = co_await file->body->read();
        if (!chunk) std::abort();
        if (chunk->empty()) break;
        total += chunk->size();
    }
    if (total != kSize) std::abort();
}

void BM_DiskWrite(benchmark::State& state) {
    for (auto _ : state) runtime().block_on(disk_write());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DiskWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DiskRead(benchmark::State& state) {
    runtime().block_on(disk_write());
    for (auto _ : state) runtime().block_on(disk_read());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_DiskRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same steps in plain POSIX, in one blocking call.
void posix_write() {
    std::filesystem::path dir = directory().path() / "posix";
    std::filesystem::create_directories(dir);
    int parent = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::openat(parent, ".tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t at = 0; at < kSize; at += kChunk) {
        if (::write(fd, payload().data() + at, kChunk) != static_cast<ssize_t>(kChunk)) std::abort();
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::renameat(parent, ".tmp", parent, "file.bin") != 0 || ::fsync(parent) != 0) {
        std::abort();
    }
    ::close(parent);
}

void posix_read() {
    std::filesystem::path file = directory().path() / "posix/file.bin";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::array<char, kChunk> buffer{};
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    if (total != kSize) std::abort();
}

Task<void> blocking(void (*work)()) { co_await halvern::task::spawn_blocking(work); }

void BM_PosixWrite(benchmark::State& state) {
    for (auto _ : state) runtime().block_on(blocking(&posix_write));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_PosixWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PosixRead(benchmark::State& state) {
    posix_write();
    for (auto _ : state) runtime().block_on(blocking(&posix_read));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_PosixRead)->UseRealTime()->Unit(benchmark::kMicrosecond);

const halvern::storage::halvern_cloud::Settings& settings() {
    static const halvern::storage::halvern_cloud::Settings made{
        "media", "https://store.example.test", "auto", "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
        std::nullopt};
    return made;
}

void BM_SignRangedGet(benchmark::State& state) {
    halvern::storage::halvern_cloud::ObjectRequest request{
        "GET", "photos/2026/cover.jpg", {}, {{"range", "bytes=1048576-2097151"}, {"if-match", "\"9b2cf535f27731c974343645a3985328\""}}, {}};
    for (auto _ : state) {
        auto prepared = halvern::storage::halvern_cloud::prepare(settings(), request, "20260314T091502Z");
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(BM_SignRangedGet);

// What the signature costs in digests alone: one SHA-256 of the canonical request, then the four
// HMACs of the key derivation and the one of the string to sign.
void BM_SignDigestsOnly(benchmark::State& state) {
    const std::string canonical =
        "GET\n/media/photos/2026/cover.jpg\n\nhost:store.example.test\nif-match:\"9b2cf535f27731c974343645a3985328\"\n"
        "range:bytes=1048576-2097151\nx-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
        "x-amz-date:20260314T091502Z\n\nhost;if-match;range;x-amz-content-sha256;x-amz-date\n"
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string secret = "AWS4wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    for (auto _ : state) {
        std::array<unsigned char, 32> digest{};
        unsigned int length = 0;
        EVP_Digest(canonical.data(), canonical.size(), digest.data(), &length, EVP_sha256(), nullptr);
        std::array<unsigned char, 32> key{};
        unsigned int key_length = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>("20260314"),
             8, key.data(), &key_length);
        for (std::string_view part : {std::string_view("auto"), std::string_view("s3"), std::string_view("aws4_request"),
                                      std::string_view(reinterpret_cast<const char*>(digest.data()), 32)}) {
            HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(part.data()), part.size(), key.data(),
                 &key_length);
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_SignDigestsOnly);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"local disk write 1 MiB / POSIX", "BM_DiskWrite/real_time", "BM_PosixWrite/real_time", 1.5},
                       {"local disk read 1 MiB / POSIX", "BM_DiskRead/real_time", "BM_PosixRead/real_time", 5.0},
                       {"sign a ranged GET / its digests", "BM_SignRangedGet", "BM_SignDigestsOnly", 1.5}});
}
