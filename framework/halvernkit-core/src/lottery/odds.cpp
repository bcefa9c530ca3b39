#include <halvern/lottery/lottery.hpp>

#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>

#include <mutex>

namespace halvern::lottery {

bool odds(std::uint32_t chances, std::uint32_t total) {
    if (auto context = context::Context::try_current()) {
        std::optional<bool> decided;
        {
            // Draws are serialised only for the look-up; the random read happens outside.
            std::lock_guard lock(context->app().lottery_mutex());
            decided = context->app().lottery_override().next();
        }
        if (decided) return *decided;
    }
    return draw(chances, total);
}

}  // namespace halvern::lottery
