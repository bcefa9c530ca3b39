/*
 * Helpers for prop resolver tests. resolve runs a Resolver for a request to completion with
 * testkit::run and returns its Resolution. page_text writes the result as a fixed page text for
 * golden comparisons. counted and failing build callback props that count their calls or always
 * fail.
 */
#pragma once

#include <halvern/inertia/page.hpp>
#include <halvern/inertia/props/resolver.hpp>
#include <halvern/testkit/run.hpp>

#include <memory>
#include <string>
#include <utility>

namespace halvern::inertia::test {

using props::Prop;
using props::Props;
using props::prop::CallbackOutput;
using props::prop::Produced;
using props::prop::PropError;

inline props::resolver::Resolution<props::resolver::Resolved> resolve(const request::InertiaRequest& request,
                                                                      Props shared, Props page,
                                                                      bool list_shared = true,
                                                                      std::string component = "C") {
    return testkit::run([&]() -> task::Task<props::resolver::Resolution<props::resolver::Resolved>> {
        props::resolver::Resolver resolver(request, component);
        // The shared and page props are moved into the resolver. list_shared and component are
        // passed through unchanged.
        auto resolving = resolver.resolve_page(std::move(shared), std::move(page), list_shared);
        co_return co_await std::move(resolving);
    }());
}

/// The resolution written as the page object of component "C" at "/": props and metadata in one
/// golden text.
inline std::string page_text(const props::resolver::Resolved& resolved) {
    page::Page page;
    page.component = "C";
    page.url = "/";
    page.props = resolved.props;
    page.metadata = resolved.metadata;
    // This assumes writing succeeds, since the result is dereferenced unchecked.
    return *page::to_text(page);
}

/// A callback prop that counts its calls and yields `value`.
inline Prop counted(std::shared_ptr<int> calls, json::Value value) {
    // The counter is shared, so the test keeps a handle and sees every call made through any copy
    // of the prop. Each call increments it once and yields value with no first field.
    return Prop::callback([calls, value]() -> task::Task<CallbackOutput> {
        ++*calls;
        co_return Produced{std::nullopt, value};
    });
}

inline Prop failing(std::string message) {
    // Every call yields a PropError carrying message.
    return Prop::callback([message]() -> task::Task<CallbackOutput> { co_return std::unexpected(PropError::message(message)); });
}

}  // namespace halvern::inertia::test
