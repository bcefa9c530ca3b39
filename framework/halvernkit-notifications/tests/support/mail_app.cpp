/*
 * Builds the application the mail tests run in. It has a configuration with a fixed key, a
 * temporary base path and a local disk, which callers may adjust, plus the storage manager and the
 * HTTP client.
 */
#include "support/mail_app.hpp"

#include <halvern/crypt/base64.hpp>
#include <halvern/http/client/service.hpp>
#include <halvern/storage/manager.hpp>

#include <fstream>

namespace halvern::mail::fakes {
namespace {

config::Config make_config(const std::filesystem::path& base, const std::function<void(config::Config&)>& adjust) {
    config::Config config;
    config.app.key = app_key();
    config.app.base_path = base;
    config.filesystems.disk("files", config::filesystems::Disk{config::filesystems::LocalDisk(base / "disk")});
    // adjust runs last, so it can override the key, base path or disk.
    if (adjust) adjust(config);
    return config;
}

}  // namespace

std::string app_key(char fill) { return "base64:" + crypt::base64::encode(std::string(32, fill)); }

// dir is declared before app, so the temporary directory exists when its path builds the
// configuration.
MailApp::MailApp(const std::function<void(config::Config&)>& adjust) : app(make_config(dir.path(), adjust)) {
    std::filesystem::create_directories(dir.path() / "disk");
    app.insert(std::make_shared<storage::StorageManager>(app.config().filesystems, dir.path()));
    app.insert(std::make_shared<http::client::Client>(http::client::Client::make()));
}

void MailApp::write(const std::filesystem::path& relative, const std::string& bytes) const {
    std::filesystem::path path = dir.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace halvern::mail::fakes
