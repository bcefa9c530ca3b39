/*
 * Returns the context of a newly built testkit App for dispatcher tests.
 */
#include "support/app_context.hpp"

#include <halvern/testkit/app.hpp>

namespace halvern::console::testing_commands {

context::Context app_context() { return testkit::App().context(); }

}  // namespace halvern::console::testing_commands
