#pragma once

#include <halvern/error/error.hpp>
#include <halvern/function_traits.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>

// The handler adaptor: a handler's identity, and the endpoint that extracts its arguments from a
// request in declaration order, awaits it and turns its result into the response.
namespace halvern::routing::handler {

using http::middleware::pipeline::Service;
using http::request::Request;
using http::response::Response;

/// A handler's identity: its full path as text ("app::http::handlers::posts::show", or the
/// enclosing function's path and "::{{closure}}" for a closure) and its type. Two identities are
/// the same handler when their types are; closures of one function share a name.
struct HandlerId {
    std::string name;
    std::type_index type_id = typeid(void);

    friend bool operator==(const HandlerId& a, const HandlerId& b) noexcept { return a.type_id == b.type_id; }

    /// The identity of the handler value `handler`, registered at `location` when it is a closure.
    template <class H>
    [[nodiscard]] static HandlerId of(const H& handler, std::source_location location = std::source_location::current());
};

/// The enclosing function's path taken from `location` ("app::routes::api::routes"), followed by
/// "::{{closure}}".
[[nodiscard]] std::string closure_name(const std::source_location& location);
/// `text` without white space and without a leading "::".
[[nodiscard]] std::string qualified_name(std::string_view text);

/// A named function as a handler: a type of its own per function, so that its identity is
/// unique. Made by `HALVERN_HANDLER`.
template <auto F>
struct Function {
    std::string_view name;
};

/// An empty response with this status.
struct StatusCode {
    std::uint16_t code = 200;
};

/// How a type that can't carry a `from_head` of its own (a model declared in a package below
/// this one) is read from the request's head: a specialisation with
/// `static task::Task<Result<T>> from_head(const Request&)`.
template <class T>
struct HeadExtraction;

/// A head extractor reads the request's head and extensions; a request extractor may also read
/// the body, and stands only last.
template <class T>
concept HeadExtractor = requires(const Request& request) {
    { T::from_head(request) } -> std::same_as<task::Task<Result<T>>>;
} || requires(const Request& request) {
    { HeadExtraction<T>::from_head(request) } -> std::same_as<task::Task<Result<T>>>;
};
template <class T>
concept RequestExtractor = requires(Request& request) {
    { T::from_request(request) } -> std::same_as<task::Task<Result<T>>>;
};

/// A value that serves requests itself.
template <class H>
concept ServesRequests = requires(const H& handler, Request request) {
    { handler.serve(std::move(request)) } -> std::same_as<task::Task<Result<Response>>>;
};

/// What a handler's result becomes: a response as it is; a value or an error by their own
/// conversions (an error as its status with the error kept for the error pages); a JSON value as
/// "application/json"; a status as an empty response; anything with an `into_response()`.
[[nodiscard]] Response to_response(Response response);
[[nodiscard]] Response to_response(error::Error error);
[[nodiscard]] Response to_response(const json::Value& value);
[[nodiscard]] Response to_response(StatusCode status);
template <class T>
    requires requires(T value) {
        { std::move(value).into_response() } -> std::same_as<Response>;
    }
[[nodiscard]] Response to_response(T value) {
    return std::move(value).into_response();
}
template <class T>
[[nodiscard]] Response to_response(std::expected<T, error::Error> result) {
    if (!result) return to_response(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
        return Response(204);
    } else {
        return to_response(std::move(*result));
    }
}

template <class T>
concept IntoResponse = requires(T value) {
    { to_response(std::move(value)) } -> std::same_as<Response>;
};

namespace detail {

template <class H>
struct IsFunction : std::false_type {};
template <auto F>
struct IsFunction<Function<F>> : std::true_type {};

template <class H>
struct CallSignature : FunctionTraits<H> {};
template <auto F>
struct CallSignature<Function<F>> : FunctionTraits<decltype(F)> {};

template <class H, class... A>
decltype(auto) call(const H& handler, A&&... args) {
    return std::invoke(handler, std::forward<A>(args)...);
}

template <auto F, class... A>
decltype(auto) call(const Function<F>&, A&&... args) {
    return std::invoke(F, std::forward<A>(args)...);
}

template <class A, bool Last>
task::Task<Result<A>> extract(Request& request) {
    if constexpr (Last && RequestExtractor<A>) {
        return A::from_request(request);
    } else {
        static_assert(HeadExtractor<A>,
                      "a handler's argument is an extractor: one that reads the head, or, last, the whole request");
        if constexpr (requires { A::from_head(std::as_const(request)); }) {
            return A::from_head(std::as_const(request));
        } else {
            return HeadExtraction<A>::from_head(std::as_const(request));
        }
    }
}

template <class H, class Args>
struct Serve;

template <class H, class... A>
struct Serve<H, std::tuple<A...>> {
    static_assert(sizeof...(A) <= 3, "a handler takes at most three extractors");

    static task::Task<Response> run(const H& handler, Request request) {
        if constexpr (sizeof...(A) == 0) {
            co_return to_response(co_await call(handler));
        } else if constexpr (sizeof...(A) == 1) {
            using A1 = std::tuple_element_t<0, std::tuple<A...>>;
            auto a1 = co_await extract<A1, true>(request);
            if (!a1) co_return to_response(std::move(a1).error());
            co_return to_response(co_await call(handler, std::move(*a1)));
        } else if constexpr (sizeof...(A) == 2) {
            using A1 = std::tuple_element_t<0, std::tuple<A...>>;
            using A2 = std::tuple_element_t<1, std::tuple<A...>>;
            auto a1 = co_await extract<A1, false>(request);
            if (!a1) co_return to_response(std::move(a1).error());
            auto a2 = co_await extract<A2, true>(request);
            if (!a2) co_return to_response(std::move(a2).error());
            co_return to_response(co_await call(handler, std::move(*a1), std::move(*a2)));
        } else {
            using A1 = std::tuple_element_t<0, std::tuple<A...>>;
            using A2 = std::tuple_element_t<1, std::tuple<A...>>;
            using A3 = std::tuple_element_t<2, std::tuple<A...>>;
            auto a1 = co_await extract<A1, false>(request);
            if (!a1) co_return to_response(std::move(a1).error());
            auto a2 = co_await extract<A2, false>(request);
            if (!a2) co_return to_response(std::move(a2).error());
            auto a3 = co_await extract<A3, true>(request);
            if (!a3) co_return to_response(std::move(a3).error());
            co_return to_response(co_await call(handler, std::move(*a1), std::move(*a2), std::move(*a3)));
        }
    }
};

template <class H>
task::Task<Response> serve_itself(const H& handler, Request request) {
    co_return to_response(co_await handler.serve(std::move(request)));
}

}  // namespace detail

/// A function or closure of up to three extractors whose result converts into a response, or a
/// value that serves requests itself.
template <class H>
concept Handler = ServesRequests<H> || requires { typename detail::CallSignature<H>::result; };

/// The endpoint of `handler`: per request, its arguments extracted in declaration order (the
/// first rejection answers and stops), the handler awaited and its result converted. Holds the
/// handler; any number of requests may run it at once. Its caller holds it while it awaits a task
/// it made: the task refers to the handler without a reference count of its own.
template <Handler H>
[[nodiscard]] Service endpoint(H handler) {
    auto shared = std::make_shared<const H>(std::move(handler));
    if constexpr (ServesRequests<H>) {
        return [shared](Request request) { return detail::serve_itself(*shared, std::move(request)); };
    } else {
        using Args = typename detail::CallSignature<H>::args;
        return [shared](Request request) { return detail::Serve<H, Args>::run(*shared, std::move(request)); };
    }
}

template <class H>
HandlerId HandlerId::of(const H& handler, std::source_location location) {
    if constexpr (detail::IsFunction<H>::value) {
        return HandlerId{qualified_name(handler.name), typeid(H)};
    } else if constexpr (ServesRequests<H>) {
        return HandlerId{std::string(halvern::type_name<H>()), typeid(H)};
    } else {
        return HandlerId{closure_name(location), typeid(H)};
    }
}

}  // namespace halvern::routing::handler

template <>
struct std::hash<halvern::routing::handler::HandlerId> {
    std::size_t operator()(const halvern::routing::handler::HandlerId& id) const noexcept {
        return std::hash<std::type_index>{}(id.type_id);
    }
};

/// A named function as a route handler, with its qualified name as the handler's name:
/// `group.get("/posts", HALVERN_HANDLER(app::http::handlers::posts::index))`.
#define HALVERN_HANDLER(function) ::halvern::routing::handler::Function<&function>{#function}
