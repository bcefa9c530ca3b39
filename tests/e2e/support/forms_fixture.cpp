// The framework with a `users` table (id, name, a unique email, password), a `User` model on it
// and, in the `api` group, form routes for the end-to-end tests of validation: POST
// /api/_test/register, login, posts, refused and probe. Each answers the form's text fields as a
// JSON object once the form is valid.
#include <halvern/config/config.hpp>
#include <halvern/db/migrations.hpp>
#include <halvern/db/schema/blueprint.hpp>
#include <halvern/foundation/application_builder.hpp>
#include <halvern/foundation/components.hpp>
#include <halvern/hash.hpp>
#include <halvern/model/declare.hpp>
#include <halvern/routing/table.hpp>
#include <halvern/str/case.hpp>
#include <halvern/validation/database.hpp>
#include <halvern/validation/form_request.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace forms_fixture {

// User mirrors the users table made by create_users: each of its four fields is a column named in
// HALVERN_MODEL_COLUMNS, in the same order.
struct User {
    std::int64_t id = 0;
    std::string name;
    std::string email;
    std::string password;

    HALVERN_MODEL(User);
};

}  // namespace forms_fixture

// The table name and the four columns given here are what info() reads back through
// columns::kTable, columns::id and columns::list().
HALVERN_MODEL_COLUMNS(forms_fixture::User, "users", id, name, email, password)

inline const halvern::model::ModelInfo<forms_fixture::User>& forms_fixture::User::info() noexcept {
    // The function-local static is built on the first call, and the same description is returned
    // on every later call; id serves both as the key column and, through route_key, as the route
    // key.
    static const auto info = halvern::model::describe(halvern::model::ModelInfo<User>{
        .name = "User", .table = columns::kTable, .morph_name = "user", .key = columns::id, .route_key = "id",
        .columns = columns::list()});
    return info;
}

namespace forms_fixture {

namespace rules = halvern::validation::rules;
using halvern::hash::Password;
using halvern::http::request::Request;
using halvern::json::field;
using halvern::validation::Rules;
using halvern::validation::Valid;

// Registration is the form behind /_test/register. The rules below check the fields that
// json_fields reads from the request, and registered echoes name and email back but never the
// password.
struct Registration {
    std::string name;
    std::string email;
    // Held as Password rather than std::string, the same type that rules() names for this field
    // through typed<Password>("password").
    Password password;

    static constexpr std::string_view json_name = "Registration";
    static constexpr auto json_fields() {
        return std::tuple{field("name", &Registration::name), field("email", &Registration::email),
                          field("password", &Registration::password)};
    }
    // Each field lists its rules in order. The email must also be absent from the email column of
    // User's table; the unique index made by create_users backs that at the database level as
    // well.
    static Rules rules() {
        return Rules()
            .field("name", {rules::required(), rules::string(), rules::max(80)})
            .field("email", {rules::required(), rules::string(), rules::email(), rules::max(254),
                             halvern::validation::database::Unique::model<User>("email").into_rule()})
            .field("password", {rules::required(), rules::password_string(), rules::password(), rules::confirmed()})
            .typed<Password>("password");
    }
    void prepare() { email = halvern::str::case_::lower(email); }
};

// Login checks only the shape of its fields. No rule looks the email up in the users table, and
// password gets required and password_string without the password() and confirmed() rules that
// Registration adds.
struct Login {
    std::string email;
    Password password;

    static constexpr std::string_view json_name = "Login";
    static constexpr auto json_fields() {
        return std::tuple{field("email", &Login::email), field("password", &Login::password)};
    }
    static Rules rules() {
        return Rules()
            .field("email", {rules::required(), rules::string(), rules::email(), rules::max(254)})
            .field("password", {rules::required(), rules::password_string()})
            .typed<Password>("password");
    }
    // Lowercased as in Registration, so an address typed in any case gives the same email.
    void prepare() { email = halvern::str::case_::lower(email); }
};

// published has an empty rule list, and posted leaves it out of its answer; only the four text
// fields come back.
struct PostInput {
    std::string title;
    std::string category;
    std::string excerpt;
    std::string body;
    bool published = false;

    static constexpr std::string_view json_name = "PostInput";
    static constexpr auto json_fields() {
        return std::tuple{field("title", &PostInput::title), field("category", &PostInput::category),
                          field("excerpt", &PostInput::excerpt), field("body", &PostInput::body),
                          field("published", &PostInput::published)};
    }
    // Every text field is required with its own max, from 40 for category up to 50000 for body;
    // published keeps an entry with no rules in it.
    static Rules rules() {
        return Rules()
            .field("title", {rules::required(), rules::string(), rules::max(160)})
            .field("category", {rules::required(), rules::string(), rules::max(40)})
            .field("excerpt", {rules::required(), rules::string(), rules::max(320)})
            .field("body", {rules::required(), rules::string(), rules::max(50000)})
            .field("published", {});
    }
};

// authorize co_returns false whatever the request. None of the other forms here defines authorize.
struct Refused {
    std::string name;

    static constexpr std::string_view json_name = "Refused";
    static constexpr auto json_fields() { return std::tuple{field("name", &Refused::name)}; }
    static Rules rules() { return Rules().field("name", {rules::required()}); }
    static halvern::task::Task<halvern::Result<bool>> authorize(const Request&) { co_return false; }
};

struct Probe {
    std::string doc;

    static constexpr std::string_view json_name = "Probe";
    static constexpr auto json_fields() { return std::tuple{field("doc", &Probe::doc)}; }
    static Rules rules() {
        return Rules().field("doc", {rules::json()}).field("amount", {rules::required(), rules::multiple_of("0.01")});
    }
};

// Builds a JSON object from name-value pairs, moving each value in. Because of insert_or_assign, a
// repeated name keeps its last value, and an empty list gives {}.
halvern::json::Value texts(std::vector<std::pair<std::string, std::string>> fields) {
    halvern::json::Object object;
    for (auto& [name, value] : fields) object.insert_or_assign(name, std::move(value));
    return halvern::json::Value(std::move(object));
}

// Each handler receives the validated form and answers only its text fields, through texts.
halvern::task::Task<halvern::json::Value> registered(Valid<Registration> form) {
    co_return texts({{"name", form->name}, {"email", form->email}});
}
halvern::task::Task<halvern::json::Value> logged_in(Valid<Login> form) { co_return texts({{"email", form->email}}); }
halvern::task::Task<halvern::json::Value> posted(Valid<PostInput> form) {
    co_return texts({{"title", form->title}, {"category", form->category}, {"excerpt", form->excerpt}, {"body", form->body}});
}
halvern::task::Task<halvern::json::Value> refused(Valid<Refused> form) { co_return texts({{"name", form->name}}); }
halvern::task::Task<halvern::json::Value> probed(Valid<Probe> form) { co_return texts({{"doc", form->doc}}); }

// Paths are relative to the group given; main passes this function to the api group, which gives
// the /api/_test/... paths.
void routes(halvern::routing::table::RouteGroup& group) {
    group.post("/_test/register", HALVERN_HANDLER(forms_fixture::registered));
    group.post("/_test/login", HALVERN_HANDLER(forms_fixture::logged_in));
    group.post("/_test/posts", HALVERN_HANDLER(forms_fixture::posted));
    group.post("/_test/refused", HALVERN_HANDLER(forms_fixture::refused));
    group.post("/_test/probe", HALVERN_HANDLER(forms_fixture::probed));
}

// The unique index on email lets the database itself refuse a duplicate address, alongside the
// Unique rule in Registration.
halvern::task::Task<halvern::Result<void>> create_users(halvern::db::AnyTransaction& tx) {
    co_return co_await tx.schema().create("users", [](halvern::db::schema::blueprint::Blueprint& table) {
        table.id();
        table.string("name");
        table.string("email").unique();
        table.string("password");
    });
}

// The connection: a SQLite file below storage/app, named by DB_CONNECTION=sqlite.
halvern::config::database::Database database_section(halvern::config::env::Reading& env) {
    // In the SQLite URI, mode=rwc opens the file for reading and writing and creates it when it is
    // missing.
    return halvern::config::database::Database::from_env(env)
        .connection("sqlite", halvern::config::database::Connection::url("sqlite://storage/app/database.sqlite?mode=rwc"))
        .read_connection(env);
}

}  // namespace forms_fixture

// Registers database_section as the builder of the Database config section.
HALVERN_CONFIG_SECTION("app", halvern::config::database::Database, &forms_fixture::database_section)

int main(int argc, char** argv) {
    using halvern::db::migrations::Migration;
    // A single transactional migration creates the users table; the Migrations set is then
    // registered as a shared instance on the builder.
    std::vector<Migration> list{Migration::transactional("2025_01_01_000000_create_users_table", &forms_fixture::create_users)};
    auto builder = halvern::foundation::ApplicationBuilder::configure()
                       .instance(std::make_shared<halvern::db::migrations::Migrations>(
                           halvern::db::migrations::Migrations(std::move(list), 1, false)))
                       .with_registration([](halvern::foundation::Components& components, const halvern::config::Config&) {
                           // Attaches the form routes to the api group at registration time.
                           components.routes().api(forms_fixture::routes);
                       });
    return halvern::foundation::main(std::move(builder), argc, argv);
}
