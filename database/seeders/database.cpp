/*
 * Seeds the editor account and its four articles so that a rerun is harmless. The default seeder
 * first finds or creates the editor by email, then walks the fixed article list in order, finding
 * or creating each post by editor and title. Every step is awaited before the next, and the first
 * error ends the run with that error, so articles are attempted only once the editor's id is
 * known.
 */
#include <halvern/db/neutral/temporal.hpp>
#include <halvern/db/seeders.hpp>
#include <halvern/hash.hpp>
#include <halvern/str/random.hpp>

#include "models/post.hpp"
#include "models/user.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

namespace app::seeders {

namespace {

using models::post::Post;
using models::user::User;

// The account the seeded articles belong to. Its password is random and kept nowhere, so nobody
// can sign in to it with one.
constexpr std::string_view kEditorName = "Marrowvale Editors";
constexpr std::string_view kEditorEmail = "editors@marrowvale.example";
// Length handed to the random string generator for the editor's unusable password.
constexpr std::size_t kPasswordLength = 48;

// One seeded article, with all text held as views into static literals; published_at is an ISO
// 8601 UTC timestamp that is parsed when the post is built.
struct Article {
    std::string_view title;
    std::string_view category;
    std::string_view excerpt;
    std::string_view cover;
    std::string_view published_at;
    std::string_view body;
};

// The articles are inserted in this order. Their titles must stay distinct, because the title
// together with the editor's id is what identifies an existing post on a rerun.
constexpr std::array<Article, 4> kArticles{{
    {"A morning without a clock", "Reflections",
     "On waking early, leaving the phone behind, and letting the day arrive in its own time.",
     "/images/morning.jpg", "2026-11-28T09:00:00Z",
         "I walked out before the kettle had boiled. The street was still blue, and the only sound was a blackbird working through its song as if it had the whole morning to itself, which it did.\n\n"
         "I had left the phone on the kitchen table. For the first few minutes my hand kept reaching for the pocket where it usually sits, the way a tongue finds the gap where a tooth used to be. Then the reaching stopped, and I began to notice the light instead.\n\n"
         "By the time I came home the kettle had gone cold. I boiled it again and drank the tea by the window, and I could not have told you what time it was. It did not seem to matter."},
    {"The quiet at the water\u2019s edge", "Nature",
     "An afternoon by the lake, and what you can hear when you stay in one place long enough.",
     "/images/lake.jpg", "2026-11-24T09:00:00Z",
         "The first sound was a loose board underneath my boots. After that the jetty was quiet, and the lake lay flat and grey, holding the sky the way a plate holds water without spilling it.\n\n"
         "I sat at the end with my legs over the edge and decided not to move for an hour. At first there was nothing to hear. Then there was too much: a coot complaining in the reeds, the tick of the water against the posts, wind moving through the alders on the far shore.\n\n"
         "When I finally stood up my knees ached and the light had gone gold. Staying in one place is harder than it looks, and it gives back more than it takes."},
    {"The roads we take home", "Culture",
     "A familiar route can hold years of small changes, even when it feels exactly the same.",
     "/images/hills.jpg", "2026-11-19T09:00:00Z",
         "There used to be a blue bench halfway up the hill, just where the road takes a bend. My grandmother rested there on the way back from the shops, and so, later, did I, pretending I was not tired.\n\n"
         "The bench has gone. In its place is a low wall and a sign about the view. The hedges are lower than they were, the bakery at the bottom sells phone cases, and the bus runs every twenty minutes instead of every hour.\n\n"
         "And yet the road feels the same under my feet. The bend still pulls at the same muscles. Some routes are less a place than a habit of the body, and they keep us company long after the landmarks have moved."},
    {"A field guide to getting a little lost", "Field notes",
     "Notes from an unplanned walk under the trees.",
     "/images/forest.jpg", "2026-11-12T09:00:00Z",
         "At the junction I took the path with no sign. It seemed the honest choice: I had no map, no plan, and nowhere I needed to be before dark.\n\n"
         "The trees closed in quickly. Beech first, then a dark stand of pines where the ground was soft with needles and every step made no sound at all. I passed a fallen trunk furred with moss, a ring of pale mushrooms, a clearing where someone had once built a fire.\n\n"
         "I was lost for perhaps twenty minutes, which is not long, but long enough to feel the small cold thrill of it. When I found the road again I was almost sorry, and I walked the last mile slowly."},
}};

// Resolves the editor's id by looking up a user with the fixed email and creating one only if none
// exists, so a rerun returns the existing id without touching that user's name or password.
halvern::task::Task<halvern::Result<std::int64_t>> editor() {
    // A fresh random password is generated on every run, even when the account already exists; if
    // randomness can't be had, the seeder ends with a wrapped message.
    auto password = halvern::str::random::try_random(kPasswordLength);
    if (!password) {
        co_return std::unexpected(halvern::error::Error::msg(
            fmt::format("the operating system couldn't provide random bytes: {}", password.error().message())));
    }
    auto account = User::create()
                       .set(User::columns::name, std::string(kEditorName))
                       .set(User::columns::email, std::string(kEditorEmail))
                       .set(User::columns::password, halvern::hash::Password(std::move(*password)));
    // The email condition is the lookup key; the prepared account is used only when no match is
    // found.
    auto finding = User::first_or_create(User::columns::email.eq(std::string(kEditorEmail)), std::move(account)).run();
    auto user = co_await std::move(finding);
    if (!user) co_return std::unexpected(std::move(user).error());
    co_return user->id;
}

// Ensures one article exists for the editor, matching on editor id and title; the seed's other
// fields apply only when the post is new.
halvern::task::Task<halvern::Result<>> article(std::int64_t editor_id, const Article& seed) {
    // A malformed timestamp text fails here, before any query runs.
    auto published_at = halvern::db::neutral::temporal::parse_timestamp(seed.published_at);
    if (!published_at) co_return std::unexpected(std::move(published_at).error());
    // Cover and published_at are optional columns, so their values are wrapped in std::optional;
    // every seed supplies both.
    auto post = Post::create()
                    .set(Post::columns::user_id, editor_id)
                    .set(Post::columns::title, std::string(seed.title))
                    .set(Post::columns::category, std::string(seed.category))
                    .set(Post::columns::excerpt, std::string(seed.excerpt))
                    .set(Post::columns::body, std::string(seed.body))
                    .set(Post::columns::cover, std::optional<std::string>(std::string(seed.cover)))
                    .set(Post::columns::published_at, std::optional(*published_at));
    auto condition = Post::columns::user_id.eq(editor_id).and_(Post::columns::title.eq(std::string(seed.title)));
    auto finding = Post::first_or_create(std::move(condition), std::move(post)).run();
    auto found = co_await std::move(finding);
    // The found or created post itself is discarded; only success matters.
    if (!found) co_return std::unexpected(std::move(found).error());
    co_return halvern::Result<>{};
}

}  // namespace

// A fresh database gets the editor's account and four published articles; a rerun adds only what
// is missing and changes nothing that is there.
HALVERN_DEFAULT_SEEDER(database) {
    // The editor must exist first, since every article is keyed to and owned by its id.
    auto finding = editor();
    auto editor_id = co_await std::move(finding);
    if (!editor_id) co_return std::unexpected(std::move(editor_id).error());
    // Articles are added one at a time; an error on any one stops the loop, leaving earlier
    // articles in place and later ones unattempted.
    for (const Article& seed : kArticles) {
        auto adding = article(*editor_id, seed);
        auto added = co_await std::move(adding);
        if (!added) co_return added;
    }
    co_return halvern::Result<void>{};
}

}  // namespace app::seeders
