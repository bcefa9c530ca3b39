/*
 * Renders an error as the I/O code's message, or as the manifest reason after a fixed prefix.
 */
#include <vite/error.hpp>

namespace vite {

std::string Error::text() const {
    if (const auto* io = std::get_if<Io>(&kind_)) return io->code.message();
    return "it isn't a valid manifest: " + std::get<InvalidManifest>(kind_).error.text();
}

}  // namespace vite
