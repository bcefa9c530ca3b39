#pragma once

#include <halvern/db/migrations.hpp>

namespace app::database {

/// The journal's migrations: those declared under database/migrations, with the fingerprint the
/// build computed from their sources.
[[nodiscard]] halvern::db::migrations::Migrations migrations();

}  // namespace app::database
