/*
 * Turns account and provider key requests into reply lines. The account mutations differ only in
 * the store function they hand to one shared helper, and the key methods share another that holds
 * the shared-state lock during the call. Sign-in instead runs on a thread of its own and writes
 * its frames straight to the output. It shares handles.active_sign_in with the cancel method,
 * which is how a later request can stop it.
 */
#include "ui/worker/account_methods.hpp"

#include <nlohmann/json.hpp>

#include "domain/types/provider_registry.hpp"
#include "plumbing/json/access.hpp"
#include "ui/error_codes.hpp"
#include "ui/provider_rpc.hpp"
#include "ui/user_config.hpp"
#include "ui/worker/method_replies.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

constexpr std::string_view kChatGptAccountRoute = "openai-codex";

// A reply whose only member is "error" is the handler's refusal.
const std::string* refusal_of(const json& value) {
    // The size check matters: an object that carries "error" beside other members is still an
    // ordinary result and is passed on whole.
    if (!value.is_object() || value.size() != 1) return nullptr;
    return pj::string_of(pj::member(value, "error"));
}

} // namespace

void answer_account_snapshot(const WorkerRequest& request, WorkerHandles& handles) {
    reply_result(handles, request.id, handles.extended->account_store()->rpc_snapshot());
}

void cancel_sign_in_and_answer(const WorkerRequest& request, WorkerHandles& handles) {
    // The exchange empties the slot before cancelling, so a repeated cancel finds no token and
    // just answers the snapshot. The snapshot does not wait for the sign-in thread, which sends
    // its own reply under its own request id.
    if (auto token = std::exchange(handles.active_sign_in, std::nullopt)) token->cancel();
    answer_account_snapshot(request, handles);
}

namespace {

// A mutation answers the store's new snapshot, or its error text under the account code.
void answer_account_mutation(const WorkerRequest& request, WorkerHandles& handles,
                             provider_rpc::AccountMethod mutation) {
    const auto store = handles.extended->account_store();
    auto outcome = mutation(request.params, *store);
    if (outcome) {
        // The new snapshot is moved out of the outcome, which is not read again.
        reply_result(handles, request.id, std::move(*outcome));
    } else {
        reply_error(handles, request.id, kAccountErrorCode, outcome.error().message);
    }
}

} // namespace

void switch_account(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_switch);
}

void rename_account(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_rename);
}

void remove_account(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_remove);
}

void sign_out_accounts(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_sign_out);
}

void set_account_auto_switch(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_set_auto);
}

void clear_account_limit(const WorkerRequest& request, WorkerHandles& handles) {
    answer_account_mutation(request, handles, provider_rpc::account_clear_limit);
}

namespace {

// A key method under the shared-state lock; a change without "persist" is persisted.
void answer_provider_key(const WorkerRequest& request, WorkerHandles& handles, provider_rpc::ProviderKeyMethod method,
                         bool persists_by_default) {
    // A copy, because the request is const and the flag may have to be added.
    json params = request.params;
    // An explicit "persist": false stays as sent, and params that are not an object go to the
    // method unchanged.
    if (persists_by_default && params.is_object() && !params.contains("persist")) params["persist"] = true;
    const auto services = handles.extended;
    provider_rpc::ProviderRpcContext context;
    context.env = services->env;
    context.now_ms = services->now_ms;
    // Captures the services by value, so the callback does not depend on the handles reference.
    context.has_chatgpt_account = [services] { return services->account_store()->has_active_account(); };
    // Lock order: the shared state, then the configuration locks the handler takes.
    json value = handles.state->with([&](WorkerSharedState& state) {
        return method(
            request.method, params, state.provider_keys, state.provider, state.model,
            handles.engine->provider_switcher(), context);
    });
    // The refusal points into value, so it has to be used before value is moved into a reply.
    if (const std::string* refusal = refusal_of(value)) {
        reply_error(handles, request.id, error_codes::kInvalidParams, *refusal);
        return;
    }
    reply_result(handles, request.id, std::move(value));
}

} // namespace

void provider_key_status(const WorkerRequest& request, WorkerHandles& handles) {
    // A status query changes nothing to persist, so its params are passed on without the flag.
    answer_provider_key(request, handles, provider_rpc::provider_key_status, false);
}

void save_provider_key(const WorkerRequest& request, WorkerHandles& handles) {
    answer_provider_key(request, handles, provider_rpc::provider_key_save, true);
}

void clear_provider_key(const WorkerRequest& request, WorkerHandles& handles) {
    answer_provider_key(request, handles, provider_rpc::provider_key_clear, true);
}

void prefer_chatgpt_account_route(const plumbing::env::Reader& env) {
    (void)VavevivUserConfig::load_change_save(
        // A file that exists but cannot be used keeps everything the user put in it: the
        // helper refuses to write over it.
        [](VavevivUserConfig& config, const ConfigLoadReport&) {
            // An absent provider becomes an empty string here, so the test below covers both
            // cases, and other spellings of a provider are compared by their canonical id.
            const std::string canonical =
                domain::types::provider_registry::canonicalize_provider_id(config.provider.value_or(""));
            // Another provider chosen by the user is kept.
            if (!canonical.empty() && canonical != "openai") return false;
            config.provider = std::string(kChatGptAccountRoute);
            return true;
        },
        env);
}

void spawn_sign_in(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    // Taken before the thread starts and carried into it, so the admission covers the whole
    // sign-in and not just this call.
    auto permit = admitted.shared_lane();
    // One sign-in at a time: the earlier one ends with its cancellation error.
    if (auto earlier = std::exchange(handles.active_sign_in, std::nullopt)) earlier->cancel();
    domain::types::CancellationToken token;
    // The slot and the thread hold copies of one token; a cancel through the slot is meant for the
    // wait in the thread.
    handles.active_sign_in = token;
    // The wait is for a person in a browser (up to minutes): a thread of its own, not the pool.
    handles.tasks.add(spawn_dedicated_task(
        [out = handles.out, services = handles.extended, id = request.id, token, permit]() mutable {
            const auto store = services->account_store();
            auto pending = store->sign_in_async(token, [out](std::string url) {
                // This frame has no request id, since it is an event and not the answer.
                emit_jsonl_line(*out, json{{"v", kProtocolVersion}, {"event", "browser"}, {"url", std::move(url)}});
            });
            // Blocks this thread until the sign-in has succeeded, failed or been cancelled.
            auto outcome = pending.get();
            if (outcome) {
                // Done before the reply, so a client that reacts to the answer finds the
                // configuration step already finished.
                prefer_chatgpt_account_route(services->env);
                emit_jsonl_line(*out, response_result(id, std::move(*outcome)));
            } else {
                emit_jsonl_line(*out, response_error(id, kAccountErrorCode, outcome.error().message));
            }
            // Released after the reply line has been handed to the output.
            permit.reset();
        }));
}

} // namespace dz::ui::worker
