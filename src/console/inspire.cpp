/*
 * Implements the inspire command's handler: it asks the container for the quote source, passing
 * the command's type name, writes one quote as a console line, and passes on any resolution error.
 */
#include "console/inspire.hpp"

#include <halvern/console/commands.hpp>
#include <halvern/container/inject.hpp>
#include <halvern/foundation/inspiring/inspiring.hpp>

namespace app::console::inspire {

halvern::task::Task<halvern::Result<void>> inspire::handle(halvern::console::Console& console) {
    auto quotes =
        co_await halvern::container::inject<halvern::foundation::inspiring::Inspiring>(inspire::type_name());
    if (!quotes) co_return std::unexpected(std::move(quotes).error());
    console.line((*quotes)->quote());
    co_return halvern::Result<void>{};
}

}  // namespace app::console::inspire

HALVERN_COMMAND(app::console::inspire::inspire)
