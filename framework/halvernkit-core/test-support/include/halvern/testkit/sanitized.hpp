#pragma once

namespace halvern::testkit {

/// True in a build under AddressSanitizer or ThreadSanitizer, where code runs several times slower
/// than in the normal build (and processes start slower too).
inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

/// How many times a test that repeats its work (jobs to drain, requests to race, processes to
/// start) does it: `count` in the normal build, `count / divisor` (at least 1) under a sanitizer, so
/// the test keeps every case and stays inside its time budget on a two-core machine.
[[nodiscard]] constexpr int scaled(int count, int divisor = 4) noexcept {
    if (!kSanitized) return count;
    int reduced = count / divisor;
    return reduced > 0 ? reduced : 1;
}

}  // namespace halvern::testkit
