#pragma once

// Models with every relation shape, over the model tests' `users` and `posts` tables and three
// more (comments, tags, post_tag), and a counter of the statements the file runs.

#include <halvern/model/loaded/has_many.hpp>
#include <halvern/model/loaded/has_one.hpp>
#include <halvern/model/relation/declare.hpp>

#include "model/fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace halvern::model::fakes::relations {

struct Comment {
    std::int64_t id = 0;
    std::string commentable_type;
    std::int64_t commentable_id = 0;
    std::string body;
    HALVERN_MODEL(Comment);
};

struct Tag {
    std::int64_t id = 0;
    std::string name;
    HALVERN_MODEL(Tag);
};

/// A post with its relations: its author, its replies (posts whose parent it is), its
/// comments (polymorphic), its tags (through post_tag) and its first comment.
struct Article {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::optional<std::int64_t> parent_id;
    std::string title;
    std::optional<halvern::db::neutral::Timestamp> published_at;
    halvern::model::loaded::BelongsTo<fakes::User> author{"Article::author"};
    halvern::model::loaded::BelongsTo<std::optional<Article>> parent{"Article::parent"};
    halvern::model::loaded::HasMany<Article> replies{"Article::replies"};
    halvern::model::loaded::HasMany<Comment> comments{"Article::comments"};
    halvern::model::loaded::HasMany<Tag> tags{"Article::tags"};
    halvern::model::loaded::HasMany<Article> grandchildren{"Article::grandchildren"};
    HALVERN_MODEL(Article);
};

/// A user with the posts it wrote, its latest published post and the comments on its posts.
struct Writer {
    std::int64_t id = 0;
    std::string name;
    halvern::model::loaded::HasMany<Article> articles{"Writer::articles"};
    halvern::model::loaded::HasOne<Article> latest{"Writer::latest"};
    halvern::model::loaded::HasMany<Comment> comments{"Writer::comments"};
    halvern::model::loaded::HasMany<fakes::User> coauthors{"Writer::coauthors"};
    HALVERN_MODEL(Writer);
};

}  // namespace halvern::model::fakes::relations

HALVERN_MODEL_COLUMNS(halvern::model::fakes::relations::Comment, "comments", id, commentable_type, commentable_id, body)
HALVERN_MODEL_COLUMNS(halvern::model::fakes::relations::Tag, "tags", id, name)
HALVERN_MODEL_COLUMNS(halvern::model::fakes::relations::Article, "posts", id, user_id, parent_id, title, published_at)
HALVERN_MODEL_COLUMNS(halvern::model::fakes::relations::Writer, "users", id, name)

namespace halvern::model::fakes::relations {

template <class M>
halvern::model::ModelInfo<M> plain_info(std::string_view name, std::string_view morph) {
    return halvern::model::describe(halvern::model::ModelInfo<M>{
        .name = name, .table = M::columns::kTable, .morph_name = morph, .key = M::columns::id, .route_key = "id",
        .columns = M::columns::list()});
}

}  // namespace halvern::model::fakes::relations

inline const halvern::model::ModelInfo<halvern::model::fakes::relations::Comment>& halvern::model::fakes::relations::Comment::info() noexcept {
    static const auto info = plain_info<Comment>("Comment", "comment");
    return info;
}
inline const halvern::model::ModelInfo<halvern::model::fakes::relations::Tag>& halvern::model::fakes::relations::Tag::info() noexcept {
    static const auto info = plain_info<Tag>("Tag", "tag");
    return info;
}
inline const halvern::model::ModelInfo<halvern::model::fakes::relations::Article>& halvern::model::fakes::relations::Article::info() noexcept {
    static const auto info = plain_info<Article>("Article", "post");
    return info;
}
inline const halvern::model::ModelInfo<halvern::model::fakes::relations::Writer>& halvern::model::fakes::relations::Writer::info() noexcept {
    static const auto info = plain_info<Writer>("Writer", "user");
    return info;
}

namespace halvern::model::fakes::relations {

namespace relation = halvern::model::relation;
using fakes::Post;
using fakes::User;

inline const auto post_author =
    relation::belongs_to<&Post::author>("Post::author", Post::columns::user_id, User::columns::id);

inline const auto article_author =
    relation::belongs_to<&Article::author>("Article::author", Article::columns::user_id, User::columns::id);
inline const auto article_parent =
    relation::belongs_to<&Article::parent>("Article::parent", Article::columns::parent_id, Article::columns::id);
inline const auto article_replies =
    relation::has<&Article::replies>("Article::replies", Article::columns::id, Article::columns::parent_id);
inline const auto article_comments = relation::morph<&Article::comments>(
    "Article::comments", Article::columns::id, Comment::columns::commentable_id, "commentable_type");
inline const auto article_tags = relation::through_table<&Article::tags>(
    "Article::tags", Article::columns::id, relation::ThroughTable{"post_tag", "post_id", "tag_id", {}, {}},
    Tag::columns::id);
/// The replies to an article's replies: through its own table.
inline const auto article_grandchildren = relation::through<&Article::grandchildren>(
    "Article::grandchildren", Article::columns::id, article_replies, Article::columns::parent_id);

inline const auto writer_articles =
    relation::has<&Writer::articles>("Writer::articles", Writer::columns::id, Article::columns::user_id);
inline const auto writer_latest = relation::has_one_of_many<&Writer::latest>(
    "Writer::latest", Writer::columns::id, Article::columns::user_id,
    {"published_at", halvern::db::builder::expr::Direction::desc});
inline const auto writer_comments = relation::through<&Writer::comments>(
    "Writer::comments", Writer::columns::id, article_comments, Article::columns::user_id);
// Declared wrong on purpose: a belongs-to can't be gone through.
inline const auto writer_coauthors = relation::through<&Writer::coauthors>(
    "Writer::coauthors", Writer::columns::id, article_author, Article::columns::user_id);

}  // namespace halvern::model::fakes::relations

namespace halvern::model::fakes {

/// The model tests' file with the relation tables, a parent column on posts and a record of the
/// statements run on it.
class RelationDatabase : public ModelDatabase {
protected:
    void SetUp() override {
        ModelDatabase::SetUp();
        exec("ALTER TABLE posts ADD COLUMN parent_id INTEGER;"
             "CREATE TABLE comments (id INTEGER PRIMARY KEY, commentable_type TEXT NOT NULL, "
             "commentable_id INTEGER NOT NULL, body TEXT NOT NULL);"
             "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
             "CREATE TABLE post_tag (post_id INTEGER NOT NULL, tag_id INTEGER NOT NULL)");
        database_->diagnostics().listen([log = log_](const db::query::StatementContext& context) {
            std::lock_guard lock(log->mutex);
            log->statements.push_back(context.sql);
        });
    }

    /// A stored time for the timestamp columns, as SQL.
    static constexpr std::string_view kNow = "'2026-01-01 00:00:00'";

    /// Inserts the post `id` of `user` titled `title`, unpublished.
    void insert_post(std::int64_t id, std::int64_t user, std::string_view title) {
        exec(fmt::format("INSERT INTO posts (id, user_id, title, category, excerpt, body, created_at, updated_at) "
                         "VALUES ({}, {}, '{}', 'c', 'e', 'b', {}, {})",
                         id, user, title, kNow, kNow));
    }

    /// The statements run since the last call.
    std::vector<std::string> statements() {
        std::lock_guard lock(log_->mutex);
        return std::exchange(log_->statements, {});
    }

    /// `count` users "u{n}" with ids from 1, and for each `per_user` posts titled "u{n}-{k}",
    /// published at day k, in one statement each.
    void seed(int count, int per_user) {
        std::string users = "INSERT INTO users (id, name, email, password, created_at, updated_at) VALUES ";
        std::string posts =
            "INSERT INTO posts (user_id, title, category, excerpt, body, published_at, created_at, updated_at) VALUES ";
        for (int n = 1; n <= count; ++n) {
            users += fmt::format("{}({}, 'u{}', 'u{}@x', 'h', {}, {})", n == 1 ? "" : ",", n, n, n, kNow, kNow);
            for (int k = 1; k <= per_user; ++k) {
                posts += fmt::format("{}({}, 'u{}-{}', 'c', 'e', 'b', '2026-01-{:02} 00:00:00', {}, {})",
                                     n == 1 && k == 1 ? "" : ",", n, n, k, k, kNow, kNow);
            }
        }
        exec(users);
        if (per_user > 0) exec(posts);
        statements();
    }

private:
    struct Log {
        std::mutex mutex;
        std::vector<std::string> statements;
    };
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

/// The value, or a failure naming the error. (g++ 12 can't compile a co_await inside gtest's
/// macros, so results are awaited first.)
template <class T>
T expect_ok(Result<T> outcome) {
    EXPECT_TRUE(outcome) << outcome.error().to_string();
    return outcome ? std::move(*outcome) : T{};
}

/// The models a query fetches.
template <class M>
task::Task<Result<std::vector<M>>> get(query::ModelQuery<M> query) {
    co_return co_await std::move(query).get();
}

}  // namespace halvern::model::fakes
