#include "models/user.hpp"

#include <halvern/model/model.hpp>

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
