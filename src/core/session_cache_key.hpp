#pragma once
// Prompt-cache session keys. Every provider request of a conversation carries the engine's
// current key, so requests that share it (and their prefix) can reuse the provider's cached
// prefix; a new conversation gets a new key so that it never inherits another one's slot.
// Generated keys look like version-4 UUIDs; keys given by a caller may be any non-blank text.

#include <cstdint>
#include <string>
#include <string_view>

namespace dz::core {

// A new key for a workspace. Numbered by a counter shared by every engine of the process, so
// two keys made in the same millisecond still differ.
std::string generate_session_cache_key(std::string_view workspace_root);

// The key's bit layout from its four inputs: the counter's previous value `n`, the wall
// clock `t` in epoch milliseconds, the FNV-1a hash `h` of the lossily decoded root and the
// process id `p`. Pure; `generate_session_cache_key` feeds it.
std::string compose_session_cache_key(std::uint64_t n, std::uint64_t t, std::uint32_t h, std::uint32_t p);

} // namespace dz::core
