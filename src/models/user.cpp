/*
 * Describes the User model to the framework and writes a user as JSON. info() builds the
 * description once, in a function-local static, with created_at and updated_at as its timestamps.
 * to_json writes only id, name, email and the three instants, so the password hash and remember
 * token held on the model are left out.
 */
#include "models/user.hpp"

#include <halvern/model/model.hpp>

#include "models/timestamp_text.hpp"

const halvern::model::ModelInfo<app::models::user::User>& app::models::user::User::info() noexcept {
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<User>{
        .name = "User",
        .table = columns::kTable,
        .morph_name = "user",
        .key = columns::id,
        .route_key = "id",
        .columns = columns::list(),
        .created_at = halvern::model::timestamp<&User::created_at>("created_at"),
        .updated_at = halvern::model::timestamp<&User::updated_at>("updated_at"),
    });
    return info;
}

namespace app::models::user {

halvern::json::Value to_json(const User& user) {
    halvern::json::Object out;
    out.insert_or_assign("id", halvern::json::Value(user.id));
    out.insert_or_assign("name", halvern::json::Value(user.name));
    out.insert_or_assign("email", halvern::json::Value(user.email));
    out.insert_or_assign("email_verified_at", timestamp_json(user.email_verified_at));
    out.insert_or_assign("created_at", timestamp_json(user.created_at));
    out.insert_or_assign("updated_at", timestamp_json(user.updated_at));
    return halvern::json::Value(std::move(out));
}

}  // namespace app::models::user
