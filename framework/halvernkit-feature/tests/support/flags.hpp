#pragma once

#include <halvern/feature/declare.hpp>

#include <atomic>

// The flags this test binary declares: `dark_mode` per user (false by default), `banner`
// application-wide (an object), and `rollout` per user, whose default counts its resolutions.
namespace halvern::feature::fakes {

/// How often `rollout`'s default was resolved.
std::atomic<int>& rollout_resolutions();

}  // namespace halvern::feature::fakes
