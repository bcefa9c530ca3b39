#include <halvern/foundation/application_builder.hpp>

// The journal declares what it has on the builder and hands it to the framework, which builds
// the application and runs one console command.
static halvern::foundation::ApplicationBuilder build_application() {
    return halvern::foundation::ApplicationBuilder::configure();
}

int main(int argc, char** argv) { return halvern::foundation::main(build_application(), argc, argv); }
