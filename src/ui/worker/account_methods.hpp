#pragma once
// The account service's methods and the provider key methods.
//
// `accounts` and `status` answer the account store's snapshot; `cancel` first stops the
// sign-in the worker started last. The mutations answer the new snapshot or the store's
// error text under the number -32000. `<provider>.status`, `.saveKey` and `.clearKey` run
// under the shared-state lock (they change the key vault and may switch the engine's
// provider); a key saved or cleared without "persist" is persisted, since the application
// never sends the flag and tells the user the key was saved. A refused key call is an
// INVALID_PARAMS error, never a result.
//
// `signIn` runs the browser sign-in as an external-network task: it writes the unsolicited
// {"v":1,"event":"browser","url"} line as soon as the address exists, and answers when the
// sign-in has ended. A successful sign-in makes the ChatGPT account route the configured
// provider when none, or plain "openai", was configured; a configuration file that cannot
// be read is left as it is.

#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

void answer_account_snapshot(const WorkerRequest& request, WorkerHandles& handles);
void cancel_sign_in_and_answer(const WorkerRequest& request, WorkerHandles& handles);
void handle_account_mutation(const WorkerRequest& request, WorkerHandles& handles);
void handle_provider_credential(const WorkerRequest& request, WorkerHandles& handles);
void spawn_sign_in(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

// After a successful sign-in: "openai-codex" becomes the configured provider when the
// configured one is absent, empty or "openai" (after canonicalisation).
void prefer_chatgpt_account_route(const plumbing::env::Reader& env);

} // namespace dz::ui::worker
