#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace dz::testing {

// A fresh folder under the system temporary folder, removed with everything in it when
// the object goes away.
class TempDir {
public:
    TempDir();
    // The same under `parent` instead of the system temporary folder.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

    // Writes `content` to `rel`, creating parent folders.
    void write(const std::string& rel, const std::string& content) const;
    std::string read(const std::string& rel) const;

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) environment variables for the life of the object and
// restores the previous values afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, std::optional<std::string> value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Path of the built dovozad-udiza program.
std::string binary_path();

} // namespace dz::testing
