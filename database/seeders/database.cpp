#include <halvern/db/seeders.hpp>

namespace app::seeders {

// The seeder `db:seed` runs by default; the seeders of the journal's tables are called from here.
HALVERN_DEFAULT_SEEDER(database) {
    co_return halvern::Result<void>{};
}

}  // namespace app::seeders
