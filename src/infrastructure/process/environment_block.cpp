/*
 * Keeps the variables as whole "NAME=value" strings and finds one by a linear scan that compares
 * the part before the first "=". from_process() and from_entries() drop repeated names, and set()
 * replaces before it appends, so a name occurs once.
 */
#include "infrastructure/process/environment_block.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "plumbing/safety_policy.hpp"

extern char** environ;

namespace dz::infrastructure::process {

namespace {

std::string_view name_of(std::string_view entry) {
    auto eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

} // namespace

EnvironmentBlock EnvironmentBlock::from_process() {
    std::vector<std::string> entries;
    for (char** it = environ; it != nullptr && *it != nullptr; ++it) entries.emplace_back(*it);
    return from_entries(std::move(entries));
}

EnvironmentBlock EnvironmentBlock::from_entries(std::vector<std::string> entries) {
    EnvironmentBlock block;
    std::unordered_set<std::string> seen;
    block.entries_.reserve(entries.size());
    for (auto& entry : entries) {
        // The name is copied into the set before the entry is moved, so `seen` never refers to
        // moved-from text.
        if (!seen.emplace(name_of(entry)).second) continue;
        block.entries_.push_back(std::move(entry));
    }
    return block;
}

std::optional<std::string> EnvironmentBlock::get(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (name_of(entry) != name) continue;
        // Equal sizes mean there is no "=" to skip. Otherwise all after the first "=" is the
        // value: "A=b=c" gives "b=c" for "A".
        if (entry.size() == name.size()) return std::string();
        return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void EnvironmentBlock::set(std::string_view name, std::string_view value) {
    // Built in full before anything is replaced, so `value` may point into an existing entry.
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    for (auto& existing : entries_) {
        if (name_of(existing) == name) {
            existing = std::move(entry);
            return;
        }
    }
    entries_.push_back(std::move(entry));
}

void EnvironmentBlock::remove(std::string_view name) {
    std::erase_if(entries_, [&](const std::string& entry) { return name_of(entry) == name; });
}

void EnvironmentBlock::remove_sensitive_variables() {
    // The temporary pointer array lives until this statement ends, which covers the call.
    const auto names = plumbing::SafetyPolicy::sensitive_env_vars(pointers().data());
    for (const auto& name : names) remove(name);
}

plumbing::env::Reader EnvironmentBlock::reader() const {
    // The shared copy keeps the reader valid after this block changes or is destroyed.
    auto copy = std::make_shared<const EnvironmentBlock>(*this);
    return [copy](const std::string& name) { return copy->get(name); };
}

std::vector<const char*> EnvironmentBlock::pointers() const {
    std::vector<const char*> out;
    out.reserve(entries_.size() + 1);
    for (const auto& entry : entries_) out.push_back(entry.c_str());
    out.push_back(nullptr);
    return out;
}

} // namespace dz::infrastructure::process
