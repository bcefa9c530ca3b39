#pragma once

#include <halvern/config/config.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>

#include <filesystem>
#include <functional>
#include <string>

// The application the mail tests run in: an application key for sealing, a base path in a temporary
// directory (with a local disk "files" at its "disk" folder), the storage manager and the
// application's HTTP client.
namespace halvern::mail::fakes {

struct MailApp {
    explicit MailApp(const std::function<void(config::Config&)>& adjust = {});

    testkit::TempDir dir{"halvern-mail"};
    testkit::App app;

    /// Writes `bytes` to `relative` under the base path.
    void write(const std::filesystem::path& relative, const std::string& bytes) const;

    template <class T>
    T run(task::Task<T> work) const {
        return app.run(std::move(work));
    }
};

/// The configuration's key: 32 bytes of `fill`, as "base64:...".
std::string app_key(char fill = 'k');

}  // namespace halvern::mail::fakes
