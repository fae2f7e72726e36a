#pragma once
// The virtual browser's two address guards. `validate_navigation_url` decides whether an
// address may be shown; `expression_targets_blocked_url` looks for address literals in a
// page expression. They refuse script schemes, embedded keys, authorities that URL parsers
// read differently, metadata services, private, loopback and link-local hosts, and local
// files that hold credentials or system state.
//
// Both are textual: no name is resolved and no redirect followed, so a public name that
// resolves to a private address passes. That is enough only because the browser fetches,
// runs and reads nothing; never put a network fetch, script engine or file read behind them.

#include <optional>
#include <string>
#include <string_view>

#include "plumbing/result.hpp"

namespace dz::plumbing::vision_and_dom {

// The address trimmed of white space, or the refusal text as the error message.
Result<std::string> validate_navigation_url(std::string_view address);

// The refusal of the first address literal in the expression that the navigation guard
// refuses or that names a private host; none when every literal passes.
std::optional<std::string> expression_targets_blocked_url(std::string_view expression);

// The host of an authority: inside the brackets of an IPv6 literal, else before the first
// ":". Letters and trailing dots are kept.
std::string_view authority_host(std::string_view authority);

// Whether a host is empty, a local or metadata name, or an address (standard IPv4 or IPv6,
// or the legacy 1-4 part numeric forms) in a private, loopback, link-local, shared,
// multicast or broadcast range. Trailing dots are ignored; letters compare ASCII-folded.
bool is_blocked_host(std::string_view host);

} // namespace dz::plumbing::vision_and_dom
