/*
 * Tests for FakeStack. Copies of a stack share its entries, install returns a handle that keeps a
 * new entry current until the handle is destroyed, and an entry pointer taken from current() stays
 * usable after its handle is gone.
 */
#include <halvern/fakes/fake_stack.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::fakes {
namespace {

struct Recording {
    std::vector<std::string> sent;
};

TEST(FakeStack, IsEmptyWithoutFakes) {
    FakeStack<Recording> stack;
    EXPECT_EQ(stack.current(), nullptr);
}

TEST(FakeStack, TheLatestInstalledFakeIsCurrentUntilRemoved) {
    FakeStack<Recording> stack;
    // Copied before any install, yet it sees the entries installed through the original.
    FakeStack<Recording> service_view = stack;
    auto first = stack.install();
    {
        auto second = stack.install();
        EXPECT_EQ(service_view.current(), second.entry());
    }
    EXPECT_EQ(service_view.current(), first.entry());
}

TEST(FakeStack, ARecordingHandedOutOutlivesItsRemoval) {
    FakeStack<Recording> stack;
    FakeStack<Recording>::EntryPtr kept;
    {
        auto installed = stack.install();
        kept = stack.current();
    }
    ASSERT_NE(kept, nullptr);
    std::lock_guard lock(kept->mutex);
    kept->recording.sent.push_back("late");
    EXPECT_EQ(stack.current(), nullptr);
}

}  // namespace
}  // namespace halvern::fakes
