#include <halvern/db/migrations.hpp>

// A second migration file whose function has the same name as the first's.
HALVERN_MIGRATION_IN("migrations-test", migrate, /*tx*/) { co_return halvern::Result<void>{}; }
