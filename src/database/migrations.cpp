/*
 * Builds the journal's migration set from those declared under "app", with the build's
 * fingerprint.
 */
#include "database/migrations.hpp"

#include "database/migrations_fingerprint.hpp"

namespace app::database {

halvern::db::migrations::Migrations migrations() {
    return halvern::db::migrations::Migrations::declared("app", kMigrationsFingerprint, false);
}

}  // namespace app::database
