/*
 * Starts a run of a registered workflow definition from inside the current context. With the app's
 * workflow fakes switched on, it only records the definition name and JSON input and answers a
 * fresh ID. Otherwise it resolves the queue destination, draws the caller's resume tokens, has the
 * store create the run with the captured context, and then wakes the run on that destination. A
 * store answer of an existing run or of a taken token ends the start before any wake.
 */
#include <halvern/workflow/start.hpp>

#include <halvern/clock/now.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/values.hpp>
#include <halvern/json/write.hpp>
#include <halvern/queue/manager.hpp>
#include <halvern/str/random.hpp>
#include <halvern/workflow/advance.hpp>
#include <halvern/workflow/fake.hpp>
#include <halvern/workflow/manager.hpp>
#include <halvern/workflow/resume.hpp>

namespace halvern::workflow {
namespace {

// Serializes the context's values as one JSON object, the visible ones under "logged" and the
// hidden ones under "hidden", so the stored run carries both.
std::string captured_context(const context::Context& context) {
    std::shared_ptr<const context::values::Values> values = context.values();
    return json::write(json::Object{{"logged", values->visible()}, {"hidden", values->hidden()}});
}

}  // namespace

task::Task<Result<Started>> start_definition(const registration::Definition& definition, json::Value input,
                                             StartOptions options) {
    const context::Context context = context::Context::expect_current("halvern::workflow::start()");
    std::string input_text = json::write(input);
    // The fake path returns before any queue, store or wake work, so it answers only an ID and no
    // tokens.
    if (auto* fakes = context.app().find_builtin<fake::WorkflowFakes>(); fakes != nullptr && fakes->is_faking()) {
        fakes->record({std::string(definition.name), std::move(input_text)});
        co_return Started{.id = str::random::uuid7()};
    }
    Result<std::pair<std::string, std::string>> destination =
        queue::QueueManager::from_services(context.services())->destination(options.connection, options.queue);
    if (!destination) co_return std::unexpected(std::move(destination).error());
    std::vector<std::string> tokens;
    // Draws options.tokens random 40-character tokens. With 2, the caller gets 2 back, while 3 are
    // registered once the run's inbox token is added below.
    for (std::size_t index = 0; index < options.tokens; ++index) tokens.push_back(str::random::random(40));
    const Timestamp now = clock::timestamp_now();
    const RunId id = str::random::uuid7();
    std::vector<std::string> registered = tokens;
    registered.push_back(inbox_token(id));
    // created_at and wake_at are the same instant, so the run is due as soon as it exists.
    store::NewRun run{
        .id = id,
        .workflow = std::string(definition.name),
        .input = std::move(input_text),
        .context = captured_context(context),
        .connection = destination->first,
        .queue = destination->second,
        .tokens = std::move(registered),
        .unique_key = std::move(options.unique_key),
        .attributes = std::move(options.attributes),
        .created_at = now,
        .wake_at = now,
        .purge_data = options.purge_data,
    };
    Result<std::shared_ptr<store::Store>> store = Manager::of(context.services())->store();
    if (!store) co_return std::unexpected(std::move(store).error());
    auto creating = (*store)->create(std::move(run));
    Result<store::Created> created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created).error());
    // The store matched an existing run. Its ID is answered with the flag set and no tokens, and
    // nothing is woken.
    if (const auto* existing = std::get_if<store::Existing>(&*created)) co_return Started{existing->id, true, {}};
    if (const auto* taken = std::get_if<store::TokenTaken>(&*created)) {
        co_return std::unexpected(error::Error::msg(fmt::format("the resume token `{}` belongs to the run {}",
                                                                taken->token, taken->run.to_string())));
    }
    // The wake comes only after the run is stored, and it uses the connection and queue recorded
    // in the run.
    auto waking = advance::wake(id, std::string(definition.name), destination->first, destination->second, std::nullopt);
    Result<> woken = co_await std::move(waking);
    if (!woken) co_return std::unexpected(std::move(woken).error());
    co_return Started{id, false, std::move(tokens)};
}

}  // namespace halvern::workflow
