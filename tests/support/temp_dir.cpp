/*
 * Gives tests throwaway folders and temporary changes to environment variables, both undone by
 * destructors. A folder is made once at construction, and every relative name is resolved under
 * it. The environment half notes a variable's old value before changing it.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dz::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string templ = (parent / "dz-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Resolves symbolic links in the temporary path, so that comparisons with paths a program
    // resolved itself can match.
    path_ = std::filesystem::canonical(templ);
}

TempDir::~TempDir() {
    // The error_code form reports a failed removal without throwing, which would end the process
    // if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& content) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempDir::read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
    // Only the first change of a name is recorded: going from "x" to "y" to "z" still restores
    // "x".
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

std::string binary_path() { return DZ_BINARY_PATH; }

} // namespace dz::testing
