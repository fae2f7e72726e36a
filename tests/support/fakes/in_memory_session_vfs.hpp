#pragma once
// A session VFS in memory for the engine's session tests, which cannot reach the file
// tools' store: the staging map and key normalisation, with no disk behind it, so it has
// nothing to diff against and refuses to commit.

#include <filesystem>
#include <map>
#include <string>

#include "core/session_vfs.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/utf8.hpp"

namespace dz::testing {

class InMemorySessionVfs : public core::ISessionVfs {
public:
    std::string normalize_key(std::string_view path) const override {
        std::filesystem::path rebuilt;
        for (const auto& part : std::filesystem::path(path)) {
            if (part.empty() || part == ".") continue;
            rebuilt /= part;
        }
        return plumbing::utf8::decode_lossy(rebuilt.generic_string());
    }

    std::vector<domain::types::VfsEntry> export_staged() const override {
        std::vector<domain::types::VfsEntry> out;
        for (const auto& [key, entry] : entries_) out.push_back(entry);
        return out;
    }

    void clear() override { entries_.clear(); }

    void stage_delete(std::string_view path, std::optional<domain::types::VfsDiskBaseline> baseline) override {
        std::string key = normalize_key(path);
        entries_.insert_or_assign(key, domain::types::VfsEntry{key, "", true, plumbing::now_epoch_ms(), baseline});
    }

    void stage_content(std::string key, std::string content, std::optional<domain::types::VfsDiskBaseline> baseline,
                       std::uint64_t staged_at_ms) override {
        std::string normalized = normalize_key(key);
        domain::types::VfsEntry entry{normalized, std::move(content), false, staged_at_ms, baseline};
        entries_.insert_or_assign(normalized, std::move(entry));
    }

    std::optional<std::string> generate_diff_in(const std::filesystem::path&, std::string_view) const override {
        return std::nullopt;
    }
    Result<std::vector<std::string>> commit_all_in(const std::filesystem::path&) override {
        return std::unexpected(Error::text("This VFS has no disk to commit to"));
    }

    // Staging a write the way the file tools do.
    void stage_write(std::string_view path, std::string content,
                     std::optional<domain::types::VfsDiskBaseline> baseline = std::nullopt) {
        stage_content(normalize_key(path), std::move(content), std::move(baseline), plumbing::now_epoch_ms());
    }

private:
    std::map<std::string, domain::types::VfsEntry> entries_;
};

} // namespace dz::testing
