// Snapshot store object reading against a reference in the same run: `openssl dgst -sha256`
// over the same files through xargs. Streaming hashes of workspace files should cost at most
// 1.3 times the reference, and verifying their zlib objects (decompress plus hash) at most
// 2.5 times. The program prints both ratios and fails when one is above its limit.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "infrastructure/store/workspace_cas_codec.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = 15 * 1024; // about 30 MB in all
constexpr double kHashLimit = 1.3;
constexpr double kVerifyLimit = 2.5;

// Owns a temporary folder with the plain files and their compressed objects. `sources` and
// `objects` are filled in the same order, one entry each per file. Any setup step that is checked
// and fails aborts the program, since there would be nothing to measure.
struct Corpus {
    fs::path root;
    fs::path files;
    fs::path blobs;
    std::vector<fs::path> sources;
    std::vector<std::pair<fs::path, std::string>> objects; // path, identity

    Corpus() {
        std::string templ = (fs::temp_directory_path() / "dz-bench-cas-XXXXXX").string();
        // `mkdtemp` replaces the X's in the string itself, so `root` can be set only afterwards.
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root = templ;
        files = root / "files";
        blobs = root / "blobs";
        fs::create_directories(files);
        fs::create_directories(blobs);
        // One ledger serves all files, with the largest possible budget so that the total does not
        // limit the corpus.
        CasBudgetLedger ledger{.committed = 0, .reserved = 0, .staged = 0, .budget = UINT64_MAX};
        const std::unordered_set<std::string> none;
        // A fixed start value gives the same texts on every run. It must not be zero, because the
        // shifts and xors below would then produce zero forever.
        std::uint64_t seed = 88172645463325252ULL;
        for (int i = 0; i < kFiles; ++i) {
            // Source-like text: repeated identifiers with varying numbers, so it compresses
            // the way code does rather than perfectly.
            std::string text;
            // The spare 128 bytes leave room for the last line, which may run past the target
            // before the text is cut back.
            text.reserve(kFileBytes + 128);
            while (text.size() < kFileBytes) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                text += fmt::format("    let value_{} = compute_{}(input[{}], {});\n", seed % 1000, (seed >> 10) % 50,
                                    (seed >> 20) % 4096, seed % 7919);
            }
            // Cuts every file to exactly `kFileBytes`, the size later passed to
            // `verify_blob_streaming`.
            text.resize(kFileBytes);
            const fs::path p = files / fmt::format("f{:04}.rs", i);
            // The temporary stream closes at the end of this statement, so the whole text is
            // written before the file is opened for reading below.
            std::ofstream(p, std::ios::binary) << text;
            sources.push_back(p);

            dz::plumbing::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
            const CasSourceRecheck recheck = [p]() -> dz::Result<struct stat> {
                struct stat st {};
                ::lstat(p.c_str(), &st);
                return st;
            };
            auto blob =
                ingest_opened_file_streaming_budgeted(std::move(fd), p, recheck, blobs, 2 << 20, none, false, ledger);
            // An object stored uncompressed is refused too, because the verify benchmark is meant
            // to include decompression.
            if (!blob || !*blob || !(*blob)->staged_path || !(*blob)->compressed) std::abort();
            const fs::path object = blobs / (*blob)->identity;
            // Moves the object from its staged path to a file named by its identity, the pair that
            // the verify benchmark reads back.
            fs::rename(*(*blob)->staged_path, object);
            objects.emplace_back(object, (*blob)->identity);
        }
    }
    ~Corpus() {
        std::error_code ec;
        // The `error_code` form keeps a failed cleanup from throwing out of the destructor.
        fs::remove_all(root, ec);
    }
};

Corpus& corpus() {
    static Corpus c;
    return c;
}

void BM_OpensslDgstReference(benchmark::State& state) {
    // The reference includes starting the shell, `ls`, `xargs` and openssl. `xargs` may split the
    // names over several openssl processes.
    const std::string cmd =
        fmt::format("cd '{}' && ls | xargs openssl dgst -sha256 > /dev/null", corpus().files.string());
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("openssl dgst failed");
            return;
        }
    }
}
// Real time is needed because the work happens in child processes, whose CPU time is not charged
// to this one. The two benchmarks compared with it use real time as well.
BENCHMARK(BM_OpensslDgstReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration reads every source file once, the same set as one reference iteration, so the
// times per iteration can be divided directly.
void BM_StreamHashFile(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& p : corpus().sources) {
            auto h = stream_hash_file(p, UINT64_MAX);
            benchmark::DoNotOptimize(h);
        }
    }
}
BENCHMARK(BM_StreamHashFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyZlibObjects(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& [path, identity] : corpus().objects) {
            auto n = verify_blob_streaming(path, identity, kFileBytes);
            if (!n) {
                state.SkipWithError(n.error().message.c_str());
                return;
            }
        }
    }
}
BENCHMARK(BM_VerifyZlibObjects)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration, besides the usual console output.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            // Skips aggregate rows and runs that ended in an error, so `times` holds plain
            // measurements only.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Keyed by the bare function name, without suffixes such as the one real time
                // adds, because `main` looks the names up that way. The value is in the
                // benchmark's own unit, so the three must keep the same unit for their ratios to
                // hold.
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    corpus(); // built once, before any timing
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& t = reporter.times;
    // Checked first because `at` throws for a name that was not recorded.
    if (!t.contains("BM_OpensslDgstReference") || !t.contains("BM_StreamHashFile") ||
        !t.contains("BM_VerifyZlibObjects")) {
        return 0; // a filtered run compares nothing
    }
    const double reference = t.at("BM_OpensslDgstReference");
    // With a reference of 100 ms, 120 ms of hashing gives 1.20 and passes, while 260 ms of
    // verifying gives 2.60 and fails.
    const double hash_ratio = t.at("BM_StreamHashFile") / reference;
    const double verify_ratio = t.at("BM_VerifyZlibObjects") / reference;
    std::printf("stream_hash_file / reference: %.2f (limit %.1f)\n", hash_ratio, kHashLimit);
    std::printf("verify_blob_streaming / reference: %.2f (limit %.1f)\n", verify_ratio, kVerifyLimit);
    // Compares the unrounded ratios, so 1.304 prints as 1.30 and still exits with 1.
    return hash_ratio <= kHashLimit && verify_ratio <= kVerifyLimit ? 0 : 1;
}
