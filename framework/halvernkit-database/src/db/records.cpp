/*
 * Registers statuses for the two record lookup errors (404 when no record is found, 500 when
 * several are found) and gives each a debug formatting that writes its type name.
 */
#include <halvern/db/records.hpp>
#include <halvern/errors/status_registry.hpp>

HALVERN_ERROR_STATUS(halvern::db::RecordNotFound, 404)
HALVERN_ERROR_STATUS(halvern::db::MultipleRecordsFound, 500)

namespace halvern::db {

void format_debug(std::string& out, const RecordNotFound&) { out += "RecordNotFound"; }
void format_debug(std::string& out, const MultipleRecordsFound&) { out += "MultipleRecordsFound"; }

}  // namespace halvern::db
