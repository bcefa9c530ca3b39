#include <halvern/foundation/commands/key_generate.hpp>

#include <halvern/foundation/commands/env_file.hpp>

namespace halvern::foundation::commands {

Result<std::string> KeyGenerate::read_env(const std::filesystem::path& directory) {
    return env_file::read_base(directory);
}

std::expected<std::string, std::string> KeyGenerate::write_key(std::string_view base, std::string_view key,
                                                               bool force) {
    return env_file::with_key(base, key, force);
}

}  // namespace halvern::foundation::commands
