#include <halvern/db/migrations.hpp>

// The journal's articles. A post belongs to the user who wrote it and goes when that user does.
HALVERN_MIGRATION(migrate, tx) {
    co_return co_await tx.schema().create("posts", [](halvern::db::schema::blueprint::Blueprint& table) {
        table.id();
        table.foreign_id("user_id").constrained().cascade_on_delete();
        table.string("title").length(160);
        table.string("category").length(40);
        table.string("excerpt").length(320);
        table.text("body");
        table.string("cover").nullable();
        table.timestamp("published_at").nullable();
        table.timestamps();
        table.index({"published_at", "id"});
        table.index({"user_id", "id"});
    });
}
