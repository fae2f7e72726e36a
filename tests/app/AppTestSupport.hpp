#pragma once
// Small fixtures of the application's tests: temporary folders, files and fake engines.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vaveviv-app-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, std::string_view text, bool executable = false) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// `piece` written `times` times in a row.
inline std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Empty when the file cannot be read, also when a /proc file's process ends between the open
// and the read: a stream copy reports that failure where reading the buffer directly throws.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream read;
    if (in) read << in.rdbuf();
    return std::move(read).str();
}

// A worker for /bin/sh that answers each request with the lines of the file named after its
// method in $REPLIES, "@ID@" replaced by the request's id, and logs every request line. A
// method without a file is never answered.
inline constexpr std::string_view kScriptedWorker = R"sh(#!/bin/sh
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$REPLIES/requests.log"
  id=$(printf '%s' "$line" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
  method=$(printf '%s' "$line" | sed -n 's/^{"id":"[^"]*","kind":"request","method":"\([^"]*\)".*/\1/p')
  if [ -f "$REPLIES/$method" ]; then sed "s/@ID@/$id/g" "$REPLIES/$method"; fi
done
)sh";

inline constexpr std::string_view kHelloReply =
    R"({"v":1,"kind":"response","id":"@ID@","result":{"protocol":1,"workspace":"w1",)"
    R"("session":"s1","runtime":"fake","capabilities":["snapshot"],)"
    R"("limits":{"queuedInstructions":3,"instructionLength":16000}}})";

inline constexpr std::string_view kSnapshotReply =
    R"({"v":1,"kind":"response","id":"@ID@","result":{"workspace":"w1","session":"s1",)"
    R"("runtime":"fake","runs":[],"seq":0}})";

// Polls an observable condition until it holds or the deadline passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The same while running `main`'s blocks as they arrive: for a condition that a posted block
// makes true, and also one that turns true without a post (a file written or a process reaped
// by another process's thread), which is looked at again at least every 20 ms.
template <typename Condition>
bool eventually(core::MainQueue& main, Condition condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!main.runUntil(condition, std::chrono::milliseconds(20))) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

// True once the process has ended: gone, or a zombie that its parent has not reaped yet.
inline bool processEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A chat-completions body whose one choice answers with `text`.
inline std::string chatAnswer(const std::string& text) {
    return nlohmann::json{{"choices", nlohmann::json::array({nlohmann::json{
                                          {"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", text}}},
                                          {"finish_reason", "stop"}}})}}
        .dump();
}

} // namespace vaveviv::testing
