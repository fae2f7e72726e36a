#pragma once
// The one place for failures that have no caller left to return them to: an exception that
// escaped a pooled task, a log that could not be kept. Each report becomes one line on
// standard error, "[vaveviv] <text>", with secrets redacted first, because such text may
// hold a command line, a header or a path.

#include <functional>
#include <string_view>

namespace dz::plumbing {

void report_diagnostic(std::string_view text);

// Runs `task`; an exception escaping it is reported as "<where>: task failed: <what>" and
// goes no further. For threads that run work nobody waits on for an outcome.
void run_reporting_escapes(std::string_view where, const std::function<void()>& task);

// While alive, reports go to `sink` (already redacted, without the prefix and line feed)
// instead of standard error. For tests; the program never sets one.
class ScopedDiagnosticSink {
public:
    explicit ScopedDiagnosticSink(std::function<void(std::string_view)> sink);
    ~ScopedDiagnosticSink();
    ScopedDiagnosticSink(const ScopedDiagnosticSink&) = delete;
    ScopedDiagnosticSink& operator=(const ScopedDiagnosticSink&) = delete;
};

} // namespace dz::plumbing
