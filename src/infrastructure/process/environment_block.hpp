#pragma once
// The environment handed to a child process: an ordered list of "NAME=value" entries that
// can be read, changed and passed to the spawner, independent of the engine's own
// environment (which other threads may read while a child is being prepared).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/env.hpp"

namespace dz::infrastructure::process {

class EnvironmentBlock {
public:
    EnvironmentBlock() = default;

    // A copy of the engine's environment as it is now.
    static EnvironmentBlock from_process();
    // Entries of the form "NAME=value"; an entry without "=" is kept as a name with an empty
    // value. A repeated name keeps its first entry, as getenv does.
    static EnvironmentBlock from_entries(std::vector<std::string> entries);

    std::optional<std::string> get(std::string_view name) const;
    // Replaces the value in place, or appends the variable at the end.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // Removes every variable the safety policy counts as sensitive (keys, tokens, passwords),
    // so that a child the engine starts never inherits the user's credentials.
    void remove_sensitive_variables();

    const std::vector<std::string>& entries() const { return entries_; }
    // A reader over a copy of this block, for code that takes `plumbing::env::Reader`.
    plumbing::env::Reader reader() const;
    // Null-terminated pointers into the entries, valid until the block changes.
    std::vector<const char*> pointers() const;

private:
    std::vector<std::string> entries_;
};

} // namespace dz::infrastructure::process
