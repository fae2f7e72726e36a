#include "ui/console.hpp"

#include <cstdio>
#include <cstdlib>

namespace dz::ui::console {

namespace {

void write_all(std::FILE* stream, std::string_view text) {
    if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

} // namespace

std::mutex& stdout_mutex() {
    // Never destroyed: a pool thread may still print while the process exits.
    static auto* mutex = new std::mutex;
    return *mutex;
}

void write_stdout(std::string_view text) {
    std::lock_guard guard(stdout_mutex());
    write_all(stdout, text);
}

void write_stderr(std::string_view text) { write_all(stderr, text); }

void exit_now(int status) {
    // stdio locks each stream itself; taking our mutex here could wait on a printer that
    // is blocked on a full pipe.
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    std::_Exit(status);
}

} // namespace dz::ui::console
