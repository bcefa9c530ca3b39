#pragma once

#include <halvern/db/neutral/value.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Thin clients of the PostgreSQL and MariaDB servers that servers.sh starts, over their C client
// libraries: each statement is prepared and run with its values bound as typed parameters, as a
// driver with typed parameters binds them.
namespace halvern::db::servers {

/// The failure's text, or nothing when the statement ran.
using Outcome = std::optional<std::string>;

class Client {
public:
    virtual ~Client() = default;
    /// One statement without parameters, run as it stands (the test's own schema).
    virtual Outcome exec(const std::string& sql) = 0;
    /// One statement prepared, then run with `values` bound as typed parameters.
    virtual Outcome run(const std::string& sql, const std::vector<neutral::value::Value>& values) = 0;
    /// The first column of the first row of a query, or the failure.
    virtual std::optional<std::string> scalar(const std::string& sql, std::string& failure) = 0;
};

/// The ports servers.sh wrote, read from the file that HALVERN_TEST_SERVERS names; the failure's
/// text in `failure` when there is none.
std::map<std::string, std::string> server_state(std::string& failure);

std::unique_ptr<Client> connect_postgresql(int port, std::string& failure);
std::unique_ptr<Client> connect_mariadb(int port, std::string& failure);

}  // namespace halvern::db::servers
