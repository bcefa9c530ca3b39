// The yardstick for bench/journal_login.sh: libxcrypt checking one password against one bcrypt
// hash on THREADS threads, nothing else. The rate counts the checks that end inside a window of
// SECONDS after WARMUP_SECONDS of work, as bench/login_load counts its answers.
// Usage: bcrypt_verify_baseline HASH PASSWORD THREADS SECONDS WARMUP_SECONDS
// Prints "rate N" (checks/s); exits 1 when a check doesn't give the hash back.

#include <crypt.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s HASH PASSWORD THREADS SECONDS WARMUP_SECONDS\n", argv[0]);
        return 2;
    }
    const std::string hash = argv[1];
    const std::string password = argv[2];
    const int threads = std::atoi(argv[3]);
    const std::chrono::duration<double> seconds(std::atof(argv[4]));
    const std::chrono::duration<double> warmup(std::atof(argv[5]));

    const auto from = Clock::now() + std::chrono::duration_cast<Clock::duration>(warmup);
    const auto until = from + std::chrono::duration_cast<Clock::duration>(seconds);
    std::atomic<std::uint64_t> in_window{0};
    std::atomic<bool> mismatch{false};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&] {
            auto area = std::make_unique<crypt_data>();
            while (Clock::now() < until) {
                const char* hashed = crypt_rn(password.c_str(), hash.c_str(), area.get(), sizeof(crypt_data));
                if (hashed == nullptr || hash != hashed) mismatch = true;
                const Clock::time_point done = Clock::now();
                if (done >= from && done < until) ++in_window;
            }
        });
    }
    for (std::thread& thread : running) thread.join();
    if (mismatch) {
        std::fprintf(stderr, "bcrypt_verify_baseline: the password doesn't match the hash\n");
        return 1;
    }
    std::printf("rate %.2f\n", static_cast<double>(in_window.load()) / seconds.count());
    return 0;
}
