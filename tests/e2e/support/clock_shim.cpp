// A preloaded library that moves the wall clock (CLOCK_REALTIME and the calls built on it) by
// HALVERN_TEST_CLOCK_OFFSET_NS nanoseconds and leaves every other clock, timer deadlines among
// them, alone, so a child sees a chosen date while its runtime's timers keep working. Children
// inherit the variable, so a process tree agrees on the date.

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

// Read once, before any thread is started; a race would only compute the same values again.
ClockGettime real_clock_gettime = nullptr;
std::int64_t offset_ns = 0;
bool ready = false;

void prepare() {
    if (ready) return;
    real_clock_gettime = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    if (const char* text = std::getenv("HALVERN_TEST_CLOCK_OFFSET_NS")) offset_ns = std::strtoll(text, nullptr, 10);
    ready = true;
}

__attribute__((constructor)) void prepare_at_load() { prepare(); }

void shift(timespec* at) {
    constexpr std::int64_t kBillion = 1'000'000'000;
    std::int64_t nanos = static_cast<std::int64_t>(at->tv_sec) * kBillion + at->tv_nsec + offset_ns;
    at->tv_sec = static_cast<time_t>(nanos / kBillion);
    at->tv_nsec = static_cast<long>(nanos % kBillion);
    if (at->tv_nsec < 0) {
        at->tv_nsec += kBillion;
        at->tv_sec -= 1;
    }
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* at) {
    prepare();
    int result = real_clock_gettime(clock, at);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) shift(at);
    return result;
}

extern "C" int gettimeofday(timeval* at, void*) {
    timespec now{};
    int result = clock_gettime(CLOCK_REALTIME, &now);
    if (result == 0 && at != nullptr) {
        at->tv_sec = now.tv_sec;
        at->tv_usec = now.tv_nsec / 1000;
    }
    return result;
}

extern "C" time_t time(time_t* out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != nullptr) *out = now.tv_sec;
    return now.tv_sec;
}
