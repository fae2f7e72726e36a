#pragma once
// How a Chat Completions body asks for more or less reasoning. Routes of that dialect
// disagree: some take "reasoning_effort" with their own words, some a "thinking" object, a
// template switch, "enable_thinking" or "think", and some nothing at all. The other dialects'
// encoders express reasoning themselves.

#include <string_view>

#include <nlohmann/json.hpp>

#include "domain/types/provider_route_table.hpp"

namespace dz::infrastructure {

using HostSettings = domain::types::route_table::ProviderHostSettings;

// Writes the route's reasoning members into `body` for the request's effort (absent or
// blank: the route's default). `model` is the route's resolved model. Never fails.
void apply_chat_reasoning_controls(nlohmann::json& body, std::string_view provider_id, std::string_view endpoint,
                                   std::string_view model, const std::optional<std::string>& reasoning_effort,
                                   bool has_tools,
                                   const HostSettings& hosts = domain::types::route_table::default_provider_host_settings());

// Whether the route speaks Gemini through its OpenAI-compatible surface: an endpoint on
// Google's Generative Language host whose path ends with "/openai" or holds "/openai/", or
// else the "gemini" route itself.
bool is_gemini_openai_compatible(std::string_view provider_id, std::string_view endpoint,
                                 const HostSettings& hosts = domain::types::route_table::default_provider_host_settings());

// Whether an endpoint is Alibaba Cloud's (or unset, which means the route's default).
bool is_dashscope_endpoint(std::string_view endpoint,
                           const HostSettings& hosts = domain::types::route_table::default_provider_host_settings());

} // namespace dz::infrastructure
