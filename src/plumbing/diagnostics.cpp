#include "plumbing/diagnostics.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "plumbing/atomic_write.hpp"
#include "plumbing/secret_redactor.hpp"

namespace dz::plumbing {

namespace {

struct Sink {
    std::mutex mutex;
    std::function<void(std::string_view)> replacement;
};

// Made once and never destroyed: pool threads may still report during static destruction.
Sink& sink() {
    static auto* made = new Sink;
    return *made;
}

} // namespace

void report_diagnostic(std::string_view text) {
    const std::string redacted = DeterministicSecretRedactor::redact(text);
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    if (s.replacement) {
        s.replacement(redacted);
        return;
    }
    // Whole lines under the lock, so that reports from several threads do not interleave.
    // A failed write has nowhere left to be reported.
    (void)write_all(STDERR_FILENO, "[vaveviv] " + redacted + "\n");
}

void run_reporting_escapes(std::string_view where, const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        report_diagnostic(std::string(where) + ": task failed: " + e.what());
    } catch (...) {
        report_diagnostic(std::string(where) + ": task failed: unknown exception");
    }
}

ScopedDiagnosticSink::ScopedDiagnosticSink(std::function<void(std::string_view)> replacement) {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.replacement = std::move(replacement);
}

ScopedDiagnosticSink::~ScopedDiagnosticSink() {
    auto& s = sink();
    std::lock_guard lock(s.mutex);
    s.replacement = nullptr;
}

} // namespace dz::plumbing
