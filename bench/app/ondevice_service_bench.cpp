// The loopback model service's request reader and its first reply byte. Goals, each against a
// reference measured in the same run:
// - an 8 MiB request fed through the reader in 64 KiB pieces takes at most ten times a memcpy
//   of its bytes (the header search never starts again at the buffer's start);
// - the first byte of a live stream, from a model that never answers, arrives within three
//   times the whole 404 reply on the same listener (the opening goes out before the model is
//   asked anything).
//
//   build/bench/ondevice_service --benchmark_filter=Goal

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "best_time.hpp"

namespace {

using vaveviv::core::GenError;
using vaveviv::core::HTTPRequestReader;
using vaveviv::core::ILocalLanguageModel;
using vaveviv::core::Json;
using vaveviv::core::ModelAvailability;
using vaveviv::core::ModelAvailabilityState;
using vaveviv::core::OnDevicePlaygroundService;

// Compares the HTTP reader with a memcpy, and the start of a streamed reply with a complete 404
// reply. `largeRequest` and `readWhole` drive the reader directly, without a socket. For the
// stream, a real service runs on loopback with `SilentModel` behind it, so a first byte can't have
// come from a model's answer. `roundTrip` is the client for both kinds of reply. BM_Goal first
// checks that the reader accepts the sample and the service starts, then measures all four times
// and marks the run as failed when a condition is missed.
constexpr std::size_t kPiece = 64 * 1024;

std::string largeRequest() {
    // The head built below takes well under 200 bytes, so head and body together stay within
    // `kRequestLimit`.
    const std::string body(OnDevicePlaygroundService::kRequestLimit - 200, 'x');
    std::string head = "POST /v1/chat/completions HTTP/1.1\r\nAuthorization: Bearer t\r\n"
                       "Content-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    return head + body;
}

bool readWhole(const std::string& request) {
    // Each request gets its own reader, so no buffered bytes carry over. The callback accepts
    // whatever it is given.
    HTTPRequestReader reader([](const auto&) { return true; });
    for (std::size_t at = 0; at < request.size(); at += kPiece) {
        // `substr` on a view copies nothing and shortens the last piece to the bytes that are
        // left.
        const auto step = reader.feed(std::string_view(request).substr(at, kPiece));
        if (step == HTTPRequestReader::Step::complete) return true;
        // Any step other than `complete` or `needMore` counts as a refusal. Running out of bytes
        // while the reader still wants more also ends in false.
        if (step != HTTPRequestReader::Step::needMore) return false;
    }
    return false;
}

// A model that answers nothing until it is stopped.
class SilentModel final : public ILocalLanguageModel {
public:
    ModelAvailability availability() override { return {ModelAvailabilityState::ready, {}}; }
    std::expected<std::string, GenError> respond(const std::string&, const std::string&,
                                                 std::stop_token stop) override {
        return wait(stop);
    }
    // The snapshot parameter is left unused, so no partial text comes out before the stop.
    std::expected<std::string, GenError> stream(const std::string&, const std::string&,
                                                const Snapshot&, std::stop_token stop) override {
        return wait(stop);
    }
    std::expected<std::string, GenError> respondStructured(const std::string&, const std::string&,
                                                           const Json&, bool, double,
                                                           std::stop_token stop) override {
        return wait(stop);
    }

private:
    // The mutex and condition variable are local, so calls running at once don't hold each other
    // up.
    std::expected<std::string, GenError> wait(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up goes back to waiting and only a
        // stop request ends the call. If the stop was requested beforehand, the wait returns
        // immediately.
        never.wait(lock, stop, [] { return false; });
        return std::unexpected(GenError::of(GenError::Kind::cancelled));
    }
};

// Gives a connected socket that the caller has to close, or -1. When `socket` itself fails,
// `connect` on the invalid descriptor fails too and takes the same way out.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` on a new connection and reads until the first byte (or, with `toEnd`,
// until the service closes). The bytes read.
std::string roundTrip(std::uint16_t port, const std::string& request, bool toEnd) {
    const int fd = connectTo(port);
    // An empty result means no connection or no reply; BM_Goal's check of the status line catches
    // both for the stream.
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char piece[4096];
    for (;;) {
        const auto got = ::recv(fd, piece, sizeof piece, 0);
        // Zero means the service closed the connection and a negative value is an error; either
        // way the bytes received so far are returned.
        if (got <= 0) break;
        out.append(piece, static_cast<std::size_t>(got));
        // Without `toEnd` the first successful `recv` is enough, and closing the socket then
        // abandons the stream.
        if (!toEnd) break;
    }
    ::close(fd);
    return out;
}

void BM_ReaderLargeRequest(benchmark::State& state) {
    const auto request = largeRequest();
    for (auto _ : state) benchmark::DoNotOptimize(readWhole(request));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}
BENCHMARK(BM_ReaderLargeRequest)->Unit(benchmark::kMillisecond);

void BM_Goal(benchmark::State& state) {
    const auto request = largeRequest();
    // A refused request would end early and make the reader look fast, so acceptance is checked
    // before anything is timed.
    if (!readWhole(request)) {
        state.SkipWithError("the reader did not accept the sample request");
        return;
    }
    // Allocated and filled up front, so the memcpy reference measures the copy alone.
    std::string copy(request.size(), '\0');

    OnDevicePlaygroundService::Platform platform;
    platform.model = std::make_shared<SilentModel>();
    OnDevicePlaygroundService service(platform);
    const auto address = service.ensureServerStarted();
    if (!address) {
        state.SkipWithError("the service did not start");
        return;
    }
    // Cuts the port out of the base URL by position: 17 characters before it and 3 after it, hence
    // the 20. A URL of 24 characters gives `substr(17, 4)`, a four-digit port. If the URL's form
    // changes, these numbers have to change with it.
    const auto port = static_cast<std::uint16_t>(
        std::stoi(address->baseURL.substr(17, address->baseURL.size() - 20)));
    const std::string notFound =
        "GET /nowhere HTTP/1.1\r\nAuthorization: Bearer " + address->token + "\r\n\r\n";
    const std::string body = R"({"stream":true,"messages":[{"role":"user","content":"hi"}]})";
    // The token comes from the started service, and the length is computed from `body`, so editing
    // the JSON needs no other change.
    const std::string stream =
        "POST /v1/chat/completions HTTP/1.1\r\nAuthorization: Bearer " + address->token +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

    double reader = 0, memcpyTime = 0, firstByte = 0, reply404 = 0;
    bool streamed = true;
    for (auto _ : state) {
        reader = best_seconds([&] { benchmark::DoNotOptimize(readWhole(request)); }, 7);
        memcpyTime = best_seconds(
            [&] {
                std::memcpy(copy.data(), request.data(), request.size());
                benchmark::DoNotOptimize(copy.data());
            },
            7);
        // Reading to the end times the complete reply. Connecting is part of this time and of the
        // first-byte time, so the two are comparable.
        reply404 =
            best_seconds([&] { benchmark::DoNotOptimize(roundTrip(port, notFound, true)); }, 31);
        // Larger than any real duration, so the first round always replaces it.
        firstByte = 1e300;
        for (int round = 0; round < 31; ++round) {
            // A dropped stream frees its slot once the service sees the client gone.
            while (service.activeInferences() != 0) std::this_thread::yield();
            // The clock starts after the wait for the previous stream's slot, which keeps that
            // clean-up out of the first-byte time. This is why the rounds are timed by hand here.
            const auto t0 = std::chrono::steady_clock::now();
            const auto first = roundTrip(port, stream, false);
            const auto took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // One bad round makes this false for good. Otherwise a refused or failed connection,
            // which returns quickly, could pass as a very fast first byte.
            streamed = streamed && first.starts_with("HTTP/1.1 200 OK");
            firstByte = std::min(firstByte, took);
        }
    }
    const double readerRatio = reader / memcpyTime;
    const double streamRatio = firstByte / reply404;
    state.counters["reader_ms"] = reader * 1e3;
    state.counters["memcpy_ms"] = memcpyTime * 1e3;
    state.counters["reader_over_memcpy"] = readerRatio;
    state.counters["first_byte_us"] = firstByte * 1e6;
    state.counters["reply_404_us"] = reply404 * 1e6;
    state.counters["first_byte_over_404"] = streamRatio;
    const bool met = streamed && readerRatio <= 10 && streamRatio <= 3;
    state.counters["goal_met"] = met ? 1 : 0;
    // Checked before the ratios, since the first-byte time means nothing if a stream did not open
    // properly.
    if (!streamed)
        state.SkipWithError("the stream did not open with its reply head");
    else if (readerRatio > 10)
        state.SkipWithError("reading is over ten times the memcpy");
    else if (streamRatio > 3)
        state.SkipWithError("the first stream byte is over three 404s");
}
// One iteration is enough because the loop body repeats its own measurements.
BENCHMARK(BM_Goal)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
