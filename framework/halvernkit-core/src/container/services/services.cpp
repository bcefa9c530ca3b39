/*
 * Owns the container's shared `State`. `make` indexes slots by type. Lookups read the slot map
 * under a shared lock, and `insert_erased` swaps in a slot holding a ready instance. The state
 * also keeps a list of wait-for edges between builds in progress: `begin_build` refuses any edge
 * that would close a cycle, and returns a `BuildGuard` that removes its edge when the guard is
 * released or destroyed. The error helpers format the cycle, missing-service and
 * dropped-application messages.
 */
#include "container/services/state.hpp"

#include <halvern/container/services.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace halvern::container::services {

namespace {

using detail::Edge;
using detail::State;

// The hint names the registration API: the declaration macros and the application builder's
// methods, the interface forms for services resolved as pointers to an abstract class.
constexpr std::string_view kMissingFormat =
    "there's no `{}` service{}: register it with a `HALVERN_SINGLETON(..)` function, "
    "`app.singleton<T>(..)` or `app.instance(..)` (use `HALVERN_SINGLETON_AS(..)`, "
    "`app.singleton_as<I>(..)` or `app.instance_as<I>(..)` for interfaces)";

// `requester_part` is either empty or ", which X needs", and it is placed directly after the word
// "service".
std::string missing_message(std::string_view type_name, std::string_view requester_part) {
    return fmt::format(fmt::runtime(kMissingFormat), type_name, requester_part);
}

// A path of wait-for edges from `from` to `to`, `from` first. The edges never form a cycle (each
// is added only after this search), so the walk ends.
std::optional<std::vector<ServiceId>> find_path(const std::vector<Edge>& edges, const ServiceId& from,
                                                const ServiceId& to) {
    if (from == to) return std::vector<ServiceId>{from};
    for (const Edge& edge : edges) {
        if (!(edge.requester == from)) continue;
        // This is a depth-first search. A path is built by putting `from` in front of a path that
        // starts at the far end of one of its edges.
        if (auto rest = find_path(edges, edge.built, to)) {
            rest->insert(rest->begin(), from);
            return rest;
        }
    }
    return std::nullopt;
}

}  // namespace

Services Services::make(std::weak_ptr<context::AppState> app, std::shared_ptr<const config::Config> config,
                        std::vector<Slot> slots) {
    auto state = std::make_shared<State>();
    state->config = std::move(config);
    state->app = std::move(app);
    // `insert_or_assign` means that, when two slots have the same type, the later one wins.
    for (Slot& slot : slots) {
        auto type = slot.id.type();
        state->slots.insert_or_assign(type, std::make_shared<const Slot>(std::move(slot)));
    }
    return Services(std::move(state));
}

// Builds lock this weak pointer when they start. If it is empty or expired, they fail with the
// dropped error.
void Services::attach(std::weak_ptr<context::AppState> app) const {
    state_->app = std::move(app);
}

std::shared_ptr<const Slot> Services::slot(std::type_index type) const {
    return state_->slot(type);
}

// Only the first missing need is reported. An empty list of needs gives `nullopt`.
std::optional<std::string> Services::check_needs(std::span<const ServiceKey> needs,
                                                 std::string_view requester) const {
    for (const ServiceKey& need : needs) {
        if (has(need.type)) continue;
        return missing_message(need.name, fmt::format(", which {} needs", requester));
    }
    return std::nullopt;
}

// This builder has no chain, so resolutions made through it start as roots.
Builder Services::handle() const {
    return Builder(state_->config, state_, nullptr);
}

// Returns `nullopt` once the container's state has been destroyed.
std::optional<Services> Services::from(const Builder& builder) {
    auto state = builder.container_ptr().lock();
    if (state == nullptr) return std::nullopt;
    return Services(std::move(state));
}

Result<BuildGuard> detail::begin_build(const std::shared_ptr<State>& state, ServiceId requester,
                                       ServiceId built) {
    std::optional<std::vector<ServiceId>> cycle;
    {
        std::lock_guard lock(state->building_mutex);
        // Adding requester→built closes a cycle exactly when there is already a path from built
        // back to requester. Example: with edges A→B and B→C, adding C→A finds the path [A, B, C].
        // The result is the error "A → B → C → A", and the edge is not added.
        cycle = find_path(state->building, built, requester);
        // The check and the insert happen under the same lock, so two concurrent builds cannot
        // each add one half of a cycle.
        if (!cycle) state->building.push_back(Edge{requester, built});
    }
    if (cycle) return std::unexpected(Services::cycle_error(*cycle));
    return BuildGuard(state, std::move(requester), std::move(built));
}

Result<BuildGuard> Services::begin_build(ServiceId requester, ServiceId built) const {
    return detail::begin_build(state_, std::move(requester), std::move(built));
}

// The guard's own edge is released first; then the other guard's edge is taken over. Moving from
// `other` leaves its container pointer null, so `other` later releases nothing.
BuildGuard& BuildGuard::operator=(BuildGuard&& other) noexcept {
    if (this != &other) {
        release();
        container_ = std::move(other.container_);
        requester_ = std::move(other.requester_);
        built_ = std::move(other.built_);
    }
    return *this;
}

BuildGuard::~BuildGuard() {
    release();
}

void BuildGuard::release() noexcept {
    if (container_ == nullptr) return;
    // The removed edge is moved out here and destroyed only after the lock is released. Only the
    // first matching edge is removed, so two guards holding identical edges each remove one of
    // them.
    std::optional<Edge> removed;
    {
        std::lock_guard lock(container_->building_mutex);
        auto& edges = container_->building;
        auto found = std::find_if(edges.begin(), edges.end(), [&](const Edge& edge) {
            return edge.requester == requester_ && edge.built == built_;
        });
        if (found != edges.end()) {
            // Order is not kept: the last edge fills the gap.
            removed.emplace(std::move(*found));
            if (found != edges.end() - 1) *found = std::move(edges.back());
            edges.pop_back();
        }
    }
    // Clearing the pointer makes a second call to `release`, or the destructor after it, do
    // nothing.
    container_.reset();
}

std::optional<Erased> Services::get_erased(std::type_index type) const {
    auto found = slot(type);
    if (found == nullptr) return std::nullopt;
    return found->get();
}

// Replaces the whole slot with an instance slot that has no registrar, whatever kind of slot was
// there before. Callers that already hold the old slot from `slot()` keep it. The replaced pointer
// is dropped only after the lock is released.
void Services::insert_erased(ServiceKey key, Erased value) const {
    auto replacement = std::make_shared<const Slot>(
        Slot{Instance{std::move(value)}, ServiceId::of_type(key), std::nullopt});
    std::shared_ptr<const Slot> replaced;
    {
        std::unique_lock lock(state_->slots_mutex);
        auto& entry = state_->slots[key.type];
        replaced = std::exchange(entry, std::move(replacement));
    }
}

// The cycle is rotated so that it starts at its first typed id, which keeps named labels out of
// the head of the message whenever the cycle contains a type. The first name is repeated at the
// end to close the loop. An empty cycle gives an empty head and an empty path.
error::Error Services::cycle_error(std::span<const ServiceId> cycle) {
    std::vector<ServiceId> rotated(cycle.begin(), cycle.end());
    auto first_type = std::find_if(rotated.begin(), rotated.end(),
                                   [](const ServiceId& id) { return id.is_type(); });
    if (first_type != rotated.end()) std::rotate(rotated.begin(), first_type, rotated.end());
    std::string joined;
    for (const ServiceId& id : rotated) {
        joined += id.name();
        joined += " → ";
    }
    if (!rotated.empty()) joined += rotated.front().name();
    std::string head = rotated.empty() ? std::string() : rotated.front().display();
    return error::Error::internal(fmt::format("{} depends on itself: {}", head, joined));
}

// The requester is shown with `display`, so a typed requester appears in backticks and a named
// label appears as plain text.
error::Error Services::missing_error(std::string_view type_name, const std::optional<ServiceId>& requester) {
    std::string part = requester ? fmt::format(", which {} needs", requester->display()) : std::string();
    return error::Error::internal(missing_message(type_name, part));
}

error::Error Services::dropped_error() {
    return error::Error::internal("the application was dropped before its services were built");
}

}  // namespace halvern::container::services
