#include <halvern/container/bindings/declared.hpp>

#include <algorithm>
#include <vector>

namespace halvern::container::bindings {

void register_declared(Bindings& bindings) {
    std::vector<DeclaredSingleton> declared = declared_singletons().items();
    // Registrars run before `main` in an unspecified order across files; names give a stable one.
    std::stable_sort(declared.begin(), declared.end(),
                     [](const DeclaredSingleton& a, const DeclaredSingleton& b) { return a.registrar < b.registrar; });
    std::optional<std::string_view> previous = bindings.registrar();
    for (const DeclaredSingleton& item : declared) {
        bindings.set_registrar(item.registrar);
        item.add(bindings);
    }
    bindings.set_registrar(previous);
}

}  // namespace halvern::container::bindings
