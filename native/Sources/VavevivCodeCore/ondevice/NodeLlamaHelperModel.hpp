#pragma once
// The local language model on Linux: a helper process (Node.js running node-llama-cpp) that
// loads the user's GGUF file and answers JSON lines. This side owns the process: it starts it
// lazily (the first availability question with a model configured), gives it a minimal
// environment (no token, no provider keys), tells the truth about its state, and restarts it
// after a crash at the next use, at most once per restart interval.
//
// Nothing is downloaded or built at run time: the helper's package is installed beside the
// program, the helper refuses to build a missing binary, and the only file it opens is the
// model this side names.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"

namespace vaveviv::core {

// Where the helper is installed beside the program: the installed layout's
// <prefix>/lib/vavevivcode/ondevice-helper, else the build tree's copy next to the program.
std::string installedOnDeviceHelperFolder();

class NodeLlamaHelperModel final : public ILocalLanguageModel {
public:
    static constexpr std::size_t kDiagnosticBytes = 16384;

    struct Options {
        std::string node = "/usr/bin/node"; // an absolute path; never searched for
        std::string helperFolder; // holds helper.mjs and node_modules
        // The machine's physical memory: a larger model file cannot run here.
        std::uint64_t memoryBytes = 0;
        // 0 leaves the thread count to the library.
        int threads = 0;
        // Read for PATH, HOME and LANG, the only variables the helper gets from here.
        Environment environment;
        std::chrono::milliseconds restartInterval = std::chrono::seconds(10);
        // A call still running this long after its cancel kills the helper.
        std::chrono::milliseconds cancelGrace = std::chrono::seconds(5);
        // The helper still alive this long after the end of its input is killed.
        std::chrono::milliseconds exitGrace = std::chrono::seconds(2);
    };

    // The options of the shipped program: the engine's Node.js (VAVEVIV_NODE, the bundled
    // runtime) when it is there, else /usr/bin/node; the installed helper; the machine's
    // memory; VAVEVIV_ONDEVICE_THREADS.
    static Options defaultOptions(const Environment& environment);

    explicit NodeLlamaHelperModel(Options options);
    // Ends the helper as shutdown() does.
    ~NodeLlamaHelperModel() override;
    NodeLlamaHelperModel(const NodeLlamaHelperModel&) = delete;
    NodeLlamaHelperModel& operator=(const NodeLlamaHelperModel&) = delete;

    // The model file to load; empty when none is configured. A different path restarts the
    // helper at its next use.
    void setModelPath(std::string path);
    std::string modelPath() const;
    // Never blocks: the last known state. Starts the helper when a model is configured and
    // none runs.
    ModelAvailability availability() override;
    // Why the last load failed (the loader's own words); empty after a successful load.
    std::string lastLoadError() const;
    // The last 16 KiB the helper wrote on standard error.
    std::string diagnostics() const;
    // Closes the helper's input and kills its process group if it has not exited within the
    // exit grace. Later calls start it again.
    void shutdown();
    // The running helper's process id, for tests.
    std::optional<pid_t> helperProcessId() const;

    std::expected<std::string, GenError> respond(const std::string& instructions,
                                                 const std::string& prompt,
                                                 std::stop_token stop) override;
    std::expected<std::string, GenError> stream(const std::string& instructions,
                                                const std::string& prompt,
                                                const Snapshot& onSnapshot,
                                                std::stop_token stop) override;
    std::expected<std::string, GenError> respondStructured(const std::string& instructions,
                                                           const std::string& prompt,
                                                           const nlohmann::json& jsonSchema,
                                                           bool includeSchemaInPrompt,
                                                           double temperature,
                                                           std::stop_token stop) override;

    // The helper's own time for its last finished generation, in milliseconds, and the tokens
    // it generated (benchmarks).
    double lastGenerationMilliseconds() const;
    std::size_t lastGenerationTokens() const;
    // Calls sent to the helper and not answered yet (tests).
    std::size_t callsInFlight() const;

    struct State;

private:
    std::expected<std::string, GenError> call(nlohmann::json request, const Snapshot* onSnapshot,
                                              std::stop_token stop);

    std::shared_ptr<State> state_;
};

} // namespace vaveviv::core
