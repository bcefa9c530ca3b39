#pragma once

#include <halvern/task/detail/step.hpp>
#include <halvern/task/detail/teardown.hpp>
#include <halvern/task/locals.hpp>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/execute.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <type_traits>
#include <utility>

namespace halvern::task {

/// An executor that installs a bundle of task-locals around every piece of work it runs, so that
/// a coroutine spawned on it sees its own locals after every `co_await`, on whichever thread.
///
/// `require`/`prefer` re-wrap (otherwise `post` or a work guard would drop the locals), equality
/// compares the locals too (Asio runs a handler inline when it believes the executors equal), and
/// the wrapper goes outside a strand, never inside: a strand runs a batch of handlers in one
/// `execute` of its inner executor. A new `co_spawn` does not inherit it: spawn through
/// `halvern::task::spawn`, which wraps the child with a copy of the current locals.
template <class Inner>
class ContextExecutor {
public:
    using inner_executor_type = Inner;

    ContextExecutor(Inner inner, LocalsPtr locals) noexcept
        : inner_(std::move(inner)), locals_(std::move(locals)) {}
    ContextExecutor(const ContextExecutor&) noexcept = default;
    ContextExecutor(ContextExecutor&&) noexcept = default;
    ContextExecutor& operator=(const ContextExecutor&) noexcept = default;
    ContextExecutor& operator=(ContextExecutor&&) noexcept = default;

    const Inner& inner() const noexcept { return inner_; }
    const LocalsPtr& locals() const noexcept { return locals_; }

    template <class F>
    void execute(F&& f) const {
        if (detail::t_tearing_down != nullptr) [[unlikely]] {
            if (detail::torn_down_here(boost::asio::query(inner_, boost::asio::execution::context))) {
                detail::bury_here(detail::make_buried(std::forward<F>(f)));
                return;
            }
        }
        boost::asio::execution::execute(inner_, Installing<std::decay_t<F>>{locals_, std::forward<F>(f)});
    }

    template <class P>
    auto query(const P& p) const noexcept(noexcept(boost::asio::query(std::declval<const Inner&>(), p)))
        -> decltype(boost::asio::query(std::declval<const Inner&>(), p)) {
        return boost::asio::query(inner_, p);
    }

    template <class P>
    auto require(const P& p) const
        -> ContextExecutor<std::decay_t<decltype(boost::asio::require(std::declval<const Inner&>(), p))>> {
        return {boost::asio::require(inner_, p), locals_};
    }

    template <class P>
    auto prefer(const P& p) const
        -> ContextExecutor<std::decay_t<decltype(boost::asio::prefer(std::declval<const Inner&>(), p))>> {
        return {boost::asio::prefer(inner_, p), locals_};
    }

    friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept {
        return a.locals_ == b.locals_ && a.inner_ == b.inner_;
    }
    friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

private:
    template <class>
    friend class ContextExecutor;

    // The work item owns a reference to the bundle, so the locals outlive the work even when the
    // work destroys the last coroutine frame that held the executor. Each run is a step of its own.
    template <class F>
    struct Installing {
        LocalsPtr locals;
        F work;
        void operator()() {
            struct Restore {
                const LocalsPtr* locals;
                bool took;
                ~Restore() {
                    detail::t_locals = locals;
                    detail::t_step_took = took;
                }
            } restore{detail::t_locals, detail::t_step_took};
            detail::t_locals = &locals;
            detail::t_step_took = false;
            std::move(work)();
        }
    };

    Inner inner_;
    LocalsPtr locals_;
};

}  // namespace halvern::task
