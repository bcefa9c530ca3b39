/*
 * Maps the model-not-found error to HTTP status 404. Its debug text is `ModelNotFound { model:
 * <quoted>, key: Some(<quoted>) }`, with `None` in place of the key when no key is known.
 */
#include <halvern/error/dyn_error.hpp>
#include <halvern/errors/status_registry.hpp>
#include <halvern/model/model_not_found.hpp>

HALVERN_ERROR_STATUS(halvern::model::ModelNotFound, 404)

namespace halvern::model {

void format_debug(std::string& out, const ModelNotFound& error) {
    out += "ModelNotFound { model: ";
    error::append_debug_quoted(out, error.model);
    out += ", key: ";
    if (error.key) {
        out += "Some(";
        error::append_debug_quoted(out, *error.key);
        out += ")";
    } else {
        out += "None";
    }
    out += " }";
}

}  // namespace halvern::model
