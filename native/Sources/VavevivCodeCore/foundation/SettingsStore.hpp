#pragma once
// The application's typed settings: a JSON file under the settings folder (folder 0700, file
// 0600) that keeps value types (Booleans, integers, reals, texts, byte data, arrays and
// dictionaries; byte data is a binary JSON value in memory and tagged on disk). Every
// write holds a lock on a sibling file, reloads the file and changes only the keys this store
// changed, so that several application processes never drop each other's keys.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// Replaces `path` atomically: an exclusive temporary file beside it (mode 0600), written and
// synchronised, renamed over the target, then the folder synchronised. The error names the
// step that failed.
struct AtomicWriteOptions {
    // When set, the temporary file is this prefix + an upper-case UUID + ".tmp" in the target's
    // folder; otherwise the target's name + ".tmp-" + the process id + an attempt number.
    std::string temporaryPrefix;
    // Synchronise the file before the rename and the folder after it.
    bool synchronize = true;
    // Test hook standing in for rename(2), to provoke a failed replacement.
    std::function<int(const char*, const char*)> rename;
};
struct AtomicWriteFailure {
    enum class Step { createTemporary, protect, write, synchronise, rename };
    Step step = Step::write;
    std::string message; // the step and the system's reason
};
std::expected<void, AtomicWriteFailure> writeFileAtomically(const std::string& path,
                                                            std::string_view bytes,
                                                            const AtomicWriteOptions& options);
std::expected<void, std::string> writeFileAtomically(const std::string& path,
                                                     std::string_view bytes);

class SettingsStore {
public:
    // The store at `folder`/settings.json; reads the file when it exists.
    explicit SettingsStore(std::string folder);

    std::optional<Json> value(std::string_view key) const;
    void setValue(std::string_view key, Json value);
    void removeValue(std::string_view key);

    // Writes the changed keys; false when the file could not be written (the changes stay
    // pending and in memory).
    bool synchronize();
    // Reads the file again, keeping this store's unwritten changes on top.
    void reload();

    const std::string& path() const { return path_; }

private:
    Json load() const;

    std::string folder_;
    std::string path_;
    Json values_ = Json::object();
    std::map<std::string, std::optional<Json>, std::less<>> changes_;
};

} // namespace vaveviv::core
