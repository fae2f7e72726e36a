// Recording a file in the transaction journal. Goal: TransactionJournal::record of an 8 MiB
// file takes at most 3x a plain read(2) of the same file into a freshly allocated buffer,
// measured in the same run.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "infrastructure/file_tools/transaction_journal.hpp"
#include "best_time.hpp"

namespace {

using dz::infrastructure::TransactionJournal;

constexpr std::size_t kJournalledFileBytes = 8 * 1024 * 1024;

// Owns a fresh temporary directory with the one file in it. Copying is deleted because a second
// owner's destructor would remove the directory while the first still uses it.
struct JournalFile {
    std::filesystem::path dir;
    std::filesystem::path file;

    JournalFile() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/dz-journal-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        dir = templ;
        file = dir / "big.txt";
        std::string content(kJournalledFileBytes, 'x');
        // Newlines land at 80, 161, 242 and so on, which makes lines of 80 characters plus the
        // newline.
        for (std::size_t i = 80; i < content.size(); i += 81) content[i] = '\n';
        // The temporary stream closes at the end of this statement, so the content has been handed
        // to the system before any timing starts.
        std::ofstream(file, std::ios::binary) << content;
    }
    ~JournalFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;
};

// Built on first use and shared by the benchmarks below; the directory goes away at normal program
// exit.
const JournalFile& journal_file() {
    static const JournalFile f;
    return f;
}

std::size_t plain_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    // The buffer is left uninitialised, so no zero-filling is timed. The extra byte leaves room
    // after 8 MiB for one more read, which returns 0 at the end of the file.
    auto buffer = std::make_unique_for_overwrite<char[]>(kJournalledFileBytes + 1);
    std::size_t total = 0;
    for (;;) {
        // A read may return less than asked for, so the loop goes on behind the bytes already
        // received.
        const ssize_t got = ::read(fd, buffer.get() + total, kJournalledFileBytes + 1 - total);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
    return total;
}

// One record into a journal that then forgets it, so every round holds one 8 MiB content.
void record_once(TransactionJournal& journal, const std::filesystem::path& path) {
    const std::string id = journal.record("write_file", path);
    journal.discard_tx(id);
}

void BM_JournalRecord8MiB(benchmark::State& state) {
    const auto& f = journal_file();
    TransactionJournal journal;
    for (auto _ : state) record_once(journal, f.file);
}
BENCHMARK(BM_JournalRecord8MiB)->Unit(benchmark::kMillisecond);

void BM_PlainReadReference(benchmark::State& state) {
    const auto& f = journal_file();
    for (auto _ : state) benchmark::DoNotOptimize(plain_read(f.file));
}
BENCHMARK(BM_PlainReadReference)->Unit(benchmark::kMillisecond);

void BM_JournalGoals(benchmark::State& state) {
    const auto& f = journal_file();
    TransactionJournal journal;
    double record = 0;
    double read = 0;
    for (auto _ : state) {
        record = best_seconds([&] { record_once(journal, f.file); }, 10);
        read = best_seconds([&] { benchmark::DoNotOptimize(plain_read(f.file)); }, 10);
    }
    state.counters["record_ms"] = record * 1e3;
    state.counters["read_ms"] = read * 1e3;
    state.counters["record_over_read"] = record / read;
    // For example, 6 ms against 2.5 ms is a ratio of 2.4 and meets the goal, while 8 ms against
    // 2.5 ms is 3.2 and does not.
    state.counters["goals_met"] = record <= 3 * read ? 1 : 0;
}
BENCHMARK(BM_JournalGoals)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
