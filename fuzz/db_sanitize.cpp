// SQL texts as the statement span sanitises them: for every dialect the sanitiser gives a text no
// longer than its input, or nothing; text without quotes, comments, dollar signs and numbers comes
// back unchanged; and the dialects within one quoting family agree. (Sanitising twice may differ
// from once: a "?" in place of 4 in 4$x$ leaves $x$ reading as a dollar quote.)

#include "check.hpp"

#include <halvern/db/sanitize.hpp>

namespace sanitize = halvern::db::sanitize;
using halvern::db::backend::Dialect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view sql = halvern::fuzz::text_of(data, size);
    std::optional<std::string> results[4];
    for (Dialect dialect : {Dialect::postgresql, Dialect::mysql, Dialect::mariadb, Dialect::sqlite}) {
        auto& result = results[static_cast<int>(dialect)];
        result = sanitize::sanitize_literals(sql, dialect);
        if (!result) {
            HALVERN_FUZZ_CHECK(sql.find_first_of("'\"`$/") != std::string_view::npos);
            continue;
        }
        HALVERN_FUZZ_CHECK(result->size() <= sql.size());
        if (sql.find_first_of("'\"`#$-/.0123456789") == std::string_view::npos) HALVERN_FUZZ_CHECK(*result == sql);
    }
    HALVERN_FUZZ_CHECK(results[0] == results[3]);
    HALVERN_FUZZ_CHECK(results[1] == results[2]);
    return 0;
}
