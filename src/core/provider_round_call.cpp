// The provider round call with its attempts, backoff, model substitute and fallback routes,
// and the engine's progress emitters. This is the only place where a failed provider call is
// tried again: the HTTP provider itself never waits and retries.

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/engine.hpp"
#include "core/error_codes.hpp"
#include "core/provider_route_env.hpp"
#include "domain/types/provider_registry.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::ErrorClass;
using domain::ErrorEnvelope;
using domain::types::ActivityMetadata;
using domain::types::AgentConfig;
using domain::types::ProgressEvent;
using domain::types::ProgressListener;
using domain::types::ProgressPhase;
using domain::types::ProgressStatus;
using domain::types::ProviderDescriptor;
using domain::types::ProviderError;
using domain::types::ProviderRequest;
using domain::types::WireDialect;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;

namespace {

constexpr std::uint64_t kDisplayTokenBudget = 1024;
constexpr std::uint32_t kMaxAttempts = 3;
constexpr std::uint64_t kBackoffBaseMs = 250;
constexpr std::uint64_t kRateLimitedBackoffBaseMs = 600;
constexpr std::uint64_t kBackoffCapMs = 15000;
constexpr std::uint64_t kRetryAfterFloorMs = 50;
constexpr std::uint64_t kRetryAfterCeilingMs = 30000;
constexpr std::uint64_t kScriptedRetryDelayMs = 1;
constexpr std::size_t kBatchDiffByteLimit = 3500;
constexpr std::string_view kDiffTruncatedMarker = "\n...[diff truncated]";
// The most of a command's output a walkthrough preview carries (the application shows no
// longer preview); the tail is kept, as that is where a command reports how it ended.
constexpr std::size_t kOutputPreviewByteLimit = 1200;
constexpr std::string_view kUnknownProviderFailure = "Unknown provider failure";
constexpr std::string_view kCleartextKeyRemedy =
    "Use an https endpoint, or use this server without a key: remove the key from the environment "
    "or the configuration.";

using plumbing::saturating_add;

std::uint64_t saturating_increment(std::uint64_t value) { return saturating_add(value, 1); }

// The same jitter on every run: FNV-1a of the attempt number's four little-endian bytes.
std::uint64_t backoff_jitter_percent(std::uint32_t attempt) {
    const std::array<char, 4> bytes = {static_cast<char>(attempt & 0xFF), static_cast<char>((attempt >> 8) & 0xFF),
                                       static_cast<char>((attempt >> 16) & 0xFF),
                                       static_cast<char>((attempt >> 24) & 0xFF)};
    return plumbing::fnv1a_32(std::string_view(bytes.data(), bytes.size())) % 51 + 50;
}

bool is_scripted_name(std::string_view name) { return plumbing::equals_ignore_ascii_case(name, "scripted"); }

// A rejected substitute model: the provider does not know it or will not serve it.
bool rejects_substitute_model(const ProviderError& error) {
    const auto* http = error.as<ProviderError::Http>();
    if (!http || http->status != 400) return false;
    const std::string body = plumbing::ascii_lower(http->message);
    return body.find("model_not_found") != std::string::npos ||
           body.find("not_in_accessible_catalog") != std::string::npos ||
           body.find("not supported") != std::string::npos;
}

std::optional<ErrorEnvelope> classify_failure(const ProviderError& error, bool tools_ran) {
    if (const auto* http = error.as<ProviderError::Http>()) {
        return ErrorEnvelope::classify_http(http->status, http->message, tools_ran);
    }
    if (error.as<ProviderError::Timeout>()) return ErrorEnvelope::provider_timeout(error.text());
    if (error.as<ProviderError::Transport>()) return ErrorEnvelope::transport_error(error.text());
    if (error.as<ProviderError::Refused>()) {
        // Not retried, not handed to a fallback route (the class only steers those two): the
        // same request would be refused again, and the user's choice of endpoint stands.
        return ErrorEnvelope{error.text(), std::string(kCleartextKeyRemedy),
                             std::string(error_codes::kCleartextKeyRefused), false,
                             ErrorClass::Http};
    }
    return std::nullopt;
}

// The hint of a retryable failure once no attempt is left. The hints of the classes that
// announce a retry in progress would be false now, so the give-up replaces them; any other
// hint (an advice to the user) stays in front of it.
void say_gave_up(ErrorEnvelope& envelope, std::uint32_t attempts) {
    const std::string gave_up = attempts == 1 ? std::string("Gave up after 1 attempt.")
                                              : fmt::format("Gave up after {} attempts.", attempts);
    if (envelope.remedy.ends_with(gave_up)) return;
    switch (envelope.error_class) {
    case ErrorClass::UpstreamTimeout:
    case ErrorClass::UpstreamTransient:
    case ErrorClass::RateLimited: envelope.remedy = gave_up; return;
    default: break;
    }
    envelope.remedy = envelope.remedy.empty() ? gave_up : fmt::format("{} {}", envelope.remedy, gave_up);
}

// Whether an endpoint is the catalog's own for the route: only such a built-in route is
// known to serve the catalog's substitute models.
bool is_catalog_endpoint(std::string_view provider_id, std::string_view endpoint) {
    const auto* route = catalog::lookup_provider_descriptor(provider_id);
    if (route == nullptr) return false;
    const auto bare = [](std::string_view url) {
        while (url.ends_with('/')) url.remove_suffix(1);
        return plumbing::utf8::trim(url);
    };
    return bare(endpoint) == bare(route->default_endpoint);
}

// The last attempt may swap in a catalog substitute only on a route the user left as the
// catalog ships it: a model or endpoint the user chose is kept through every retry, since a
// server of the user's may not know the substitute and the user did not ask for it.
bool may_substitute_model(const AgentConfig& config, const std::optional<FallbackRoute>& fallback, bool scripted) {
    if (scripted) return true;
    if (fallback) return is_catalog_endpoint(fallback->provider_id, fallback->endpoint);
    return !config.model_chosen && is_catalog_endpoint(config.provider, config.base_url);
}

// How long one request may take, in whole seconds (rounded up).
std::uint64_t request_wait_seconds(const AgentConfig& config) { return (config.request_timeout_ms + 999) / 1000; }

bool worth_retrying(const std::optional<ErrorEnvelope>& envelope) {
    return envelope && envelope->retryable && envelope->error_class != ErrorClass::SpentBalanceOrQuota;
}

RoundFailure cancelled_failure() { return RoundFailure{ProviderError{ProviderError::Cancelled{}}, std::nullopt}; }

bool token_cancelled(const std::optional<domain::types::CancellationToken>& token) {
    return token && token->is_cancelled();
}

ProviderRequest build_request(const RoundCallInput& input, std::string model, std::string cache_key) {
    ProviderRequest request;
    request.model = std::move(model);
    request.messages.assign(input.messages.begin(), input.messages.end());
    request.tools.assign(input.tools.begin(), input.tools.end());
    request.reasoning_effort = input.config.reasoning_effort;
    request.prompt_cache_key = std::move(cache_key);
    request.max_output_tokens = input.config.max_output_tokens;
    request.temperature = input.config.temperature;
    return request;
}

// One entry of the fallback chain, resolved to a route.
struct ResolvedRoute {
    std::string provider_id;
    std::string endpoint;
    std::string model;
    WireDialect wire_dialect = WireDialect::ChatCompletions;
    std::optional<std::string> key;
    bool requires_key = false;
};

ResolvedRoute resolve_fallback_route(std::string_view entry, const AgentConfig& config,
                                     const CredentialEnvironment& environment) {
    std::string_view provider_part = entry;
    std::optional<std::string> model_override;
    if (auto colon = entry.find(':'); colon != std::string_view::npos) {
        provider_part = entry.substr(0, colon);
        model_override = non_blank_trimmed(entry.substr(colon + 1));
    }
    provider_part = plumbing::utf8::trim(provider_part);

    const ProviderDescriptor* route = catalog::lookup_provider_descriptor(provider_part);
    const std::string canonical = registry::canonicalize_provider_id(provider_part);
    ResolvedRoute resolved;
    resolved.provider_id = route ? std::string(route->slug) : canonical;
    const std::string slot_id = route ? std::string(route->credential_id) : canonical;
    resolved.requires_key = route && route->requires_api_key;

    // Key first, so that a workspace `.env` endpoint is only taken with a key of its own.
    std::optional<ResolvedKey> key;
    if (route) key = key_from_credential_variables(environment, *route);
    for (const std::string& table_key : {slot_id, resolved.provider_id}) {
        if (key) break;
        if (auto it = config.provider_keys.find(table_key); it != config.provider_keys.end()) {
            if (auto value = non_blank_trimmed(it->second)) key = ResolvedKey{std::move(*value), false};
        }
    }
    if (!key && config.api_key) {
        const ProviderDescriptor* active = catalog::lookup_provider_descriptor(config.provider);
        const std::string_view active_slot = active ? active->credential_id : std::string_view(config.provider);
        if (domain::types::same_credential_family(slot_id, active_slot)) {
            if (auto value = non_blank_trimmed(*config.api_key)) key = ResolvedKey{std::move(*value), false};
        }
    }
    if (key) resolved.key = key->value;

    const auto configured_endpoint = [&]() -> std::optional<std::string> {
        auto it = config.provider_endpoints.find(resolved.provider_id);
        if (it == config.provider_endpoints.end() || !non_blank_trimmed(it->second)) return std::nullopt;
        return it->second;
    };
    if (route) {
        if (auto from_variable = endpoint_override_variable(environment, *route, key)) {
            resolved.endpoint = std::move(*from_variable);
        } else if (auto stored = configured_endpoint()) {
            resolved.endpoint = std::move(*stored);
        } else {
            resolved.endpoint = std::string(route->default_endpoint);
        }
    } else {
        resolved.endpoint = configured_endpoint().value_or(std::string(domain::types::kDefaultOpenAiBaseUrl));
    }

    std::string model;
    if (model_override) {
        model = std::move(*model_override);
    } else if (route && !route->default_model.empty()) {
        model = std::string(route->default_model);
    } else {
        model = std::string(kUnknownRouteModel);
    }
    const WireDialect dialect = route ? route->wire_dialect : registry::infer_wire_dialect_from_endpoint(resolved.endpoint);
    const auto model_aware =
        catalog::resolve_model_aware_wire_and_model(resolved.provider_id, model, resolved.endpoint, dialect);
    resolved.model = model_aware.model;
    resolved.wire_dialect = model_aware.wire_dialect;
    return resolved;
}

ActivityMetadata attempt_metadata(const RoundCallInput& input, std::uint32_t attempt) {
    ActivityMetadata metadata;
    metadata.completed_steps = input.round;
    metadata.total_steps = input.max_rounds;
    metadata.source = "provider";
    metadata.scope = "turn";
    metadata.attempt = attempt;
    return metadata;
}

} // namespace

std::string render_provider_failure_for_display(const ProviderError& error) {
    return render_failure_text_for_display(error.text());
}

std::string render_failure_text_for_display(std::string_view text) {
    return plumbing::text_tokens::truncate_text_to_token_budget(plumbing::DeterministicSecretRedactor::redact(text),
                                                                kDisplayTokenBudget);
}

std::uint64_t backoff_delay_ms(std::uint32_t attempt, bool rate_limited) {
    const std::uint64_t base = rate_limited ? kRateLimitedBackoffBaseMs : kBackoffBaseMs;
    const std::uint32_t exponent = std::min<std::uint32_t>(attempt, rate_limited ? 5 : 4);
    const std::uint64_t raw = std::min<std::uint64_t>(base << exponent, kBackoffCapMs);
    return backoff_jitter_percent(attempt) * raw / 100;
}

// ---------------------------------------------------------------- progress

void AgentEngine::emit_turn_progress(const ProgressListener& listener, std::string_view activity_id,
                                     ProgressPhase phase, ProgressStatus status, std::string message,
                                     std::optional<std::string> detail, std::uint64_t started_ms,
                                     std::optional<ActivityMetadata> metadata) {
    if (!listener || !*listener) return;
    const std::uint64_t sequence = progress_sequence_.fetch_add(1, std::memory_order_seq_cst) + 1;
    const std::uint64_t timestamp = services_.clock();
    ProgressEvent event;
    event.elapsed_ms = timestamp > started_ms ? timestamp - started_ms : 0;
    event.metadata = std::move(metadata);
    event.activity_id = std::string(activity_id);
    event.message = std::move(message);
    event.detail = std::move(detail);
    event.timestamp = timestamp;
    event.sequence = sequence;
    event.status = status;
    event.phase = phase;
    (*listener)(std::move(event));
}

namespace {

// How a batch ended, said as it happened: a call that did not succeed marks the batch, so
// that no reader shows it with a completion mark. A stop wins, then a failure, then a refusal
// (posture, approval, permission).
ProgressStatus batch_end_status(std::span<const ToolCallRecord> batch, bool stopped) {
    const auto unsuccessful = [](const ToolCallRecord& record) { return !record.success; };
    if (std::ranges::none_of(batch, unsuccessful)) return ProgressStatus::Completed;
    if (stopped) return ProgressStatus::Cancelled;
    const bool failed = std::ranges::any_of(batch, [](const ToolCallRecord& record) {
        return !record.success && record.denial_class != kDenialClassRefused;
    });
    return failed ? ProgressStatus::Failed : ProgressStatus::Denied;
}

// The call as a batch's summary names it: the tool and what it worked on ("view_file
// README.md"), so that reads and searches say which file or query. The file is the one the
// tool resolved when it says so, else the call's own argument, whose secrets (a command's
// token) are redacted.
std::string call_named(const ToolCallRecord& record, const std::optional<std::string>& resolved_path) {
    if (resolved_path && !resolved_path->empty()) return record.tool + " " + *resolved_path;
    const auto argument = call_main_argument(record.arguments);
    if (!argument) return record.tool;
    return record.tool + " " + plumbing::DeterministicSecretRedactor::redact(*argument);
}

// "waited 11 s for your review": the time a person took to answer, kept apart from the
// tool's own time.
std::string approval_wait_text(std::uint64_t waited_ms) {
    return fmt::format("waited {} s for your review", std::max<std::uint64_t>(1, (waited_ms + 500) / 1000));
}

// A command's line and what it printed ("$ make" and the output below it); none for a call
// that is not a command or printed nothing.
std::optional<std::string> command_output_section(const ToolCallRecord& record) {
    if (!record.output.is_object()) return std::nullopt;
    std::string printed;
    for (const char* stream : {"stdout", "stderr"}) {
        const auto it = record.output.find(stream);
        if (it == record.output.end() || !it->is_string()) continue;
        const auto& text = it->get_ref<const std::string&>();
        if (plumbing::utf8::trim(text).empty()) continue;
        if (!printed.empty() && printed.back() != '\n') printed.push_back('\n');
        printed += text;
    }
    if (printed.empty()) return std::nullopt;
    std::string command;
    if (record.arguments.is_object()) {
        const auto it = record.arguments.find("command");
        if (it != record.arguments.end() && it->is_string()) command = it->get<std::string>();
    }
    return command.empty() ? printed : "$ " + command + "\n" + printed;
}

// The last bytes of `text` that fit a preview, cut on a character boundary, and whether it
// was cut.
std::pair<std::string, bool> output_tail(std::string text) {
    if (text.size() <= kOutputPreviewByteLimit) return {std::move(text), false};
    const std::size_t from = plumbing::utf8::ceil_char_boundary(text, text.size() - kOutputPreviewByteLimit);
    return {text.substr(from), true};
}

} // namespace

void AgentEngine::emit_tool_batch_completed_progress(const ProgressListener& listener,
                                                     std::string_view activity_id,
                                                     std::span<const ToolCallRecord> results, std::size_t count,
                                                     std::uint64_t started_ms, bool stopped) {
    if (!listener || !*listener) return;
    const std::size_t n = std::min(count, results.size());
    const auto batch = results.subspan(results.size() - n);

    std::vector<std::string> files;
    std::vector<std::string_view> diffs;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_removed = 0;
    bool truncated = false;
    std::vector<std::string> entries;
    entries.reserve(batch.size());
    std::vector<std::string> outputs;
    std::vector<std::string> errors;

    const auto count_of = [](const nlohmann::json& output, const char* key) -> std::optional<std::uint64_t> {
        auto it = output.find(key);
        if (it == output.end()) return std::nullopt;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
        return std::nullopt;
    };

    for (const ToolCallRecord& record : batch) {
        const nlohmann::json& output = record.output;
        std::optional<std::string> path;
        std::optional<std::uint64_t> added;
        std::optional<std::uint64_t> removed;
        if (output.is_object()) {
            if (auto it = output.find("relativePath"); it != output.end() && it->is_string()) {
                path = it->get<std::string>();
                if (!path->empty() && std::find(files.begin(), files.end(), *path) == files.end()) {
                    files.push_back(*path);
                }
            }
            if (auto it = output.find("diff"); it != output.end() && it->is_string()) {
                const std::string& diff = it->get_ref<const std::string&>();
                if (!plumbing::utf8::trim(diff).empty()) diffs.push_back(diff);
            }
            added = count_of(output, "linesAdded");
            removed = count_of(output, "linesRemoved");
            if (added) lines_added = saturating_add(lines_added, *added);
            if (removed) lines_removed = saturating_add(lines_removed, *removed);
            if (auto it = output.find("diffTruncated"); it != output.end() && it->is_boolean() && it->get<bool>()) {
                truncated = true;
            }
        }
        std::string entry =
            path && added && removed
                ? fmt::format("{} {} (+{}/-{}, {}ms", record.tool, *path, *added, *removed, record.duration_ms)
                : fmt::format("{} ({}, {}ms", call_named(record, path), record.success ? "ok" : "err", record.duration_ms);
        if (record.approval_wait_ms > 0) entry += ", " + approval_wait_text(record.approval_wait_ms);
        entries.push_back(entry + ")");
        if (auto section = command_output_section(record)) outputs.push_back(std::move(*section));
        if (!record.success && record.denial_class != kDenialClassRefused) {
            errors.push_back(fmt::format("{}: {}", record.tool, record.error.value_or("failed")));
        }
    }

    std::optional<std::string> diff_text;
    if (!diffs.empty()) {
        std::string joined = fmt::format("{}", fmt::join(diffs, "\n"));
        if (joined.size() > kBatchDiffByteLimit) {
            joined.resize(plumbing::utf8::floor_char_boundary(joined, kBatchDiffByteLimit));
            joined += kDiffTruncatedMarker;
            truncated = true;
        }
        diff_text = std::move(joined);
    }

    ActivityMetadata metadata;
    metadata.completed_steps = n;
    metadata.total_steps = n;
    if (lines_added != 0 || lines_removed != 0) {
        metadata.lines_added = lines_added;
        metadata.lines_removed = lines_removed;
    }
    metadata.source = "scheduler";
    metadata.scope = "step";
    metadata.item_type = "tool";
    if (!files.empty()) metadata.files = std::move(files);
    if (diff_text) {
        metadata.preview_kind = "diff";
        metadata.preview_text = *diff_text;
    } else if (!outputs.empty()) {
        // What the commands printed: the preview a reader follows in the walkthrough.
        auto [text, cut] = output_tail(fmt::format("{}", fmt::join(outputs, "\n")));
        metadata.preview_kind = "output";
        metadata.preview_text = std::move(text);
        truncated = truncated || cut;
    }
    if (truncated) metadata.preview_limited = true;
    metadata.attempt = 1;

    // The detail says first what went wrong, in the tools' own words, then what changed.
    std::optional<std::string> detail;
    if (!errors.empty()) detail = fmt::format("{}", fmt::join(errors, "\n"));
    if (diff_text) detail = detail ? *detail + "\n" + *diff_text : std::move(*diff_text);
    // The row's time is the calls' own: what the turn spent before them, on the model or
    // waiting for a person's answer, is no part of it.
    std::uint64_t own_ms = 0;
    for (const ToolCallRecord& record : batch) own_ms = saturating_add(own_ms, record.duration_ms);
    const std::uint64_t now = services_.clock();
    const std::uint64_t since = batch.empty() ? started_ms : (now > own_ms ? now - own_ms : 0);
    emit_turn_progress(listener, activity_id, ProgressPhase::Tool, batch_end_status(batch, stopped),
                       fmt::format("{}", fmt::join(entries, "; ")), std::move(detail), since,
                       std::move(metadata));
}

// ---------------------------------------------------------------- round call

RoundResult AgentEngine::request_round_completion(const RoundCallInput& input, RoundCallState& state) {
    const AgentConfig& config = input.config;
    const std::string starting_model = state.model;
    const LlmProviderHandle active = provider_arc();
    const bool scripted = is_scripted_name(config.provider) || (active && is_scripted_name(active->name()));
    const std::uint32_t max_attempts = scripted ? (input.tools_ran ? 1 : 2) : kMaxAttempts;
    const std::uint32_t substitute_from = scripted ? 2 : 3;
    std::optional<RoundFailure> last_failure;

    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        if (attempt > 1) state.provider_retries = saturating_increment(state.provider_retries);
        const std::string activity_id = fmt::format("provider-r{}-a{}", input.round, attempt);

        // Said once per turn, before the first request: a silent wait reads as a hang.
        if (input.round == 0 && attempt == 1 && !scripted) {
            emit_turn_progress(input.listener, activity_id, ProgressPhase::Planning, ProgressStatus::InProgress,
                               fmt::format("Waiting up to {} s for each answer from {}; stop the turn (Ctrl-C) to "
                                           "end the wait.",
                                           request_wait_seconds(config), state.model),
                               std::nullopt, input.turn_started_ms, attempt_metadata(input, attempt));
        }

        if (attempt >= substitute_from && !state.model_substituted &&
            may_substitute_model(config, state.fallback_route, scripted)) {
            const std::string& provider_id = state.fallback_route ? state.fallback_route->provider_id : config.provider;
            std::optional<std::string_view> preferred;
            if (!state.fallback_route && config.fallback_model) preferred = *config.fallback_model;
            const auto catalog_now = services_.pricing->snapshot_catalog();
            if (auto substitute = domain::resolve_compatible_fallback_model_with_catalog(provider_id, state.model,
                                                                                        preferred, *catalog_now)) {
                state.model = std::move(*substitute);
                state.model_substituted = true;
                // Said before the attempt, so that a reader knows which model the last try uses.
                emit_turn_progress(input.listener, activity_id, ProgressPhase::Planning, ProgressStatus::InProgress,
                                   fmt::format("Trying substitute model {} for the last attempt", state.model),
                                   std::nullopt, input.turn_started_ms, attempt_metadata(input, attempt));
            }
        }

        emit_turn_progress(input.listener, activity_id, ProgressPhase::Connecting, ProgressStatus::Started,
                           fmt::format("Requesting completion from {} (attempt {})", state.model, attempt),
                           std::nullopt, input.turn_started_ms, attempt_metadata(input, attempt));

        const LlmProviderHandle provider = state.fallback_route ? state.fallback_route->provider : active;
        auto outcome = provider->complete_with_progress(build_request(input, state.model, session_cache_key()),
                                                        input.cancel, input.listener);
        if (outcome) {
            // The request is over: a stop that comes later did not cut it short.
            emit_turn_progress(input.listener, activity_id, ProgressPhase::Thinking,
                               ProgressStatus::Completed, "Received model response", std::nullopt,
                               input.turn_started_ms, std::nullopt);
            return std::move(*outcome);
        }
        ProviderError error = std::move(outcome.error());
        if (token_cancelled(input.cancel)) return std::unexpected(cancelled_failure());

        bool restored = false;
        if (state.model_substituted && rejects_substitute_model(error)) {
            state.model = starting_model;
            state.model_substituted = false;
            restored = true;
        }

        std::optional<ErrorEnvelope> envelope = classify_failure(error, input.tools_ran);
        const bool retry = worth_retrying(envelope) && attempt < max_attempts && !(scripted && input.tools_ran);
        if (worth_retrying(envelope) && !retry) say_gave_up(*envelope, attempt);

        emit_turn_progress(input.listener, activity_id, ProgressPhase::Connecting, ProgressStatus::Failed,
                           fmt::format("Provider attempt {} failed: {}", attempt,
                                       render_provider_failure_for_display(error)),
                           envelope ? std::optional<std::string>(envelope->remedy) : std::nullopt,
                           input.turn_started_ms, attempt_metadata(input, attempt));

        std::uint64_t delay_ms = 0;
        if (retry) {
            const auto* http = error.as<ProviderError::Http>();
            if (scripted) {
                delay_ms = kScriptedRetryDelayMs;
            } else if (http && http->retry_after_ms) {
                delay_ms = std::clamp(*http->retry_after_ms, kRetryAfterFloorMs, kRetryAfterCeilingMs);
            } else {
                delay_ms = backoff_delay_ms(attempt, envelope->error_class == ErrorClass::RateLimited);
            }
        }
        if (!(restored && last_failure)) last_failure = RoundFailure{std::move(error), std::move(envelope)};
        if (!retry) {
            // A failure kept from an earlier attempt still carries that attempt's retry hint.
            if (worth_retrying(last_failure->envelope)) say_gave_up(*last_failure->envelope, attempt);
            break;
        }

        if (services_.sleep(std::chrono::milliseconds(delay_ms), input.cancel) || token_cancelled(input.cancel)) {
            return std::unexpected(cancelled_failure());
        }
    }

    const bool eligible = last_failure && last_failure->envelope &&
                          (last_failure->envelope->retryable ||
                           static_cast<std::uint8_t>(last_failure->envelope->error_class) <
                               static_cast<std::uint8_t>(ErrorClass::RateLimited));
    if (!scripted && !input.tools_ran && !state.fallback_route && !config.fallback_providers.empty() && eligible) {
        const auto chain = domain::types::ProviderChain::create(config.provider, config.fallback_providers);
        // The chain leads with the active provider, unless that one could not be named
        // (blank or retired), in which case every entry is a fallback.
        const auto provider_of = [](std::string_view entry) { return entry.substr(0, entry.find(':')); };
        const std::string active_id = registry::canonicalize_provider_id(config.provider);
        std::size_t first = !chain.providers.empty() && provider_of(chain.providers.front()) == active_id ? 1 : 0;

        for (std::size_t index = first; index < chain.providers.size(); ++index) {
            if (token_cancelled(input.cancel)) return std::unexpected(cancelled_failure());
            ResolvedRoute route = resolve_fallback_route(chain.providers[index], config, services_.environment);
            if (route.requires_key && !route.key) continue;

            HttpProviderSpec spec{.provider_id = route.provider_id,
                                  .endpoint = route.endpoint,
                                  .api_key = route.key,
                                  .request_timeout_ms = config.request_timeout_ms,
                                  .wire_dialect = route.wire_dialect,
                                  .wire_dialect_pinned = false};
            LlmProviderHandle fallback = services_.make_http_provider(spec);
            state.provider_retries = saturating_increment(state.provider_retries);
            auto outcome = fallback->complete(build_request(input, route.model, session_cache_key()), input.cancel);
            if (outcome) {
                state.model = route.model;
                state.model_substituted = true;
                state.fallback_route = FallbackRoute{route.provider_id, std::move(fallback), route.endpoint};
                return std::move(*outcome);
            }
            if (outcome.error().as<ProviderError::Cancelled>() || token_cancelled(input.cancel)) {
                return std::unexpected(cancelled_failure());
            }
        }
    }

    if (last_failure) return std::unexpected(std::move(*last_failure));
    return std::unexpected(
        RoundFailure{ProviderError{ProviderError::Transport{std::string(kUnknownProviderFailure)}}, std::nullopt});
}

} // namespace dz::core
