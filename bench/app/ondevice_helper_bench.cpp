// The on-device model helper's transport and process overhead: `choose` calls through the
// agent's model client over the real node-llama-cpp helper, each call's round trip against
// the generation time the helper reports for the same call.
//
//   ondevice_helper <helper folder> <model.gguf> [calls]
//
// Prints the medians; exits 1 when the median overhead is not under 10 % of the median round
// trip plus 2 ms. Also prints tokens per second and one decision's wall time (a choose and a
// fill), which matter with a user's model and have no goal.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VavevivCodeCore/ondevice/NodeLlamaHelperModel.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"

namespace {

using namespace vaveviv::core;
using Clock = std::chrono::steady_clock;

// Loads a model through the helper, times a series of identical `choose` calls and judges how much
// of each round trip was not generation. `main` polls until the model is ready, makes three
// untimed calls, then records round trip, reported generation and their difference for each call.
// `median` reduces each series to one number; it sorts its own copy, needs at least one value and
// takes the upper middle of an even count, so 50 values give the 26th smallest. The exit code is 2
// when setup or a measured call fails, 1 when the goal is missed and 0 otherwise.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <helper folder> <model.gguf> [calls]\n", argv[0]);
        return 2;
    }
    // `atoi` gives 0 for text that is not a number, and the lower bound turns that into one call,
    // so `median` never gets an empty series.
    const int calls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    auto options = NodeLlamaHelperModel::defaultOptions(processEnvironment());
    options.helperFolder = argv[1];
    auto model = std::make_shared<NodeLlamaHelperModel>(options);
    model->setModelPath(argv[2]);

    const auto loadStart = Clock::now();
    auto availability = model->availability();
    // Only `notReady` is worth waiting for; any other state ends the loop at once. After 300,000
    // ms, five minutes, the loop gives up and the check below reports the model as not ready.
    while (availability.state == ModelAvailabilityState::notReady &&
           millisecondsSince(loadStart) < 300000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        availability = model->availability();
    }
    if (availability.state != ModelAvailabilityState::ready) {
        std::fprintf(stderr, "the model is not ready: %s\n%s\n", availability.reason.c_str(),
                     model->diagnostics().c_str());
        return 2;
    }
    // The temporary string from `to_string` lives until `printf` returns, so its `c_str()` stays
    // valid for the call.
    std::printf("load: %.0f ms (threads: %s)\n", millisecondsSince(loadStart),
                options.threads > 0 ? std::to_string(options.threads).c_str() : "library's");

    LocalModelAgentClient client(model);
    const std::vector<std::string> actions = {"view_file", "write_file", "answer"};
    const std::string instructions = "Pick the single next action for the user's goal.";
    const std::string prompt = "Create the file x.";
    for (int i = 0; i < 3; ++i) client.choose(instructions, prompt, actions, {}); // warm-up

    std::vector<double> roundTrips, generations, overheads;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        const auto chosen = client.choose(instructions, prompt, actions, {});
        const double roundTrip = millisecondsSince(start);
        if (!chosen) {
            std::fprintf(stderr, "choose failed\n");
            return 2;
        }
        // Has to be read before the next model call, since it describes the latest generation
        // only.
        const double generation = model->lastGenerationMilliseconds();
        roundTrips.push_back(roundTrip);
        generations.push_back(generation);
        // The difference is taken per call, before any median. Round trips of 10, 20 and 30 ms
        // with generations of 9, 12 and 29 ms give overheads of 1, 8 and 1, so a median of 1,
        // whereas subtracting the medians would give 8.
        overheads.push_back(roundTrip - generation);
    }
    const double roundTrip = median(roundTrips);
    const double generation = median(generations);
    const double overhead = median(overheads);
    // A 100 ms round trip allows 12 ms of overhead and a 10 ms one allows 3 ms; the fixed 2 ms
    // matters most for short calls.
    const double limit = 0.10 * roundTrip + 2.0;
    std::printf("choose x%d: round trip %.2f ms, helper's generation %.2f ms, overhead %.2f ms "
                "(goal: under %.2f ms)\n",
                calls, roundTrip, generation, overhead, limit);

    const auto tokensStart = Clock::now();
    const auto answer = model->respond("", "Say hello.", {});
    // The time check keeps the division below from dividing by zero. A failed answer prints
    // nothing here and leaves the exit code alone.
    if (answer && model->lastGenerationMilliseconds() > 0)
        std::printf("plain answer: %zu tokens, %.1f tokens/s (%.0f ms wall)\n",
                    model->lastGenerationTokens(),
                    1000.0 * static_cast<double>(model->lastGenerationTokens()) /
                        model->lastGenerationMilliseconds(),
                    millisecondsSince(tokensStart));
    const AgentTool writeFile{"write_file",
                              "Write a file",
                              {{"path", "The file", ArgKind{ArgKind::String{}}, true},
                               {"content", "Its text", ArgKind{ArgKind::String{}}, true}}};
    const auto decisionStart = Clock::now();
    // `fill` runs even when `choose` failed, and a failure of either only adds a note to the
    // printed line.
    const auto picked = client.choose(instructions, prompt, actions, {});
    const auto filled = client.fill(instructions, prompt, writeFile, {});
    std::printf("one decision (choose + fill): %.0f ms%s\n", millisecondsSince(decisionStart),
                picked && filled ? "" : " (a call failed)");

    // Comes before the verdict so that both the passing and the failing exit shut the model down.
    model->shutdown();
    if (overhead >= limit) {
        std::printf("FAIL: overhead %.2f ms is not under %.2f ms\n", overhead, limit);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
