#pragma once
// Turns the bytes an engine process writes on its standard output into batches of decoded
// protocol frames, delivered on the main queue one batch at a time: the next batch is prepared
// only after the main queue has taken the previous one, so a chatty engine waits in a bounded
// inbox instead of flooding the main queue. Any fault ends the reader for good with exactly one
// message. The reader knows nothing of requests or events.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SerialQueue.hpp"

namespace vaveviv::core {

inline constexpr std::size_t kFrameReadBytes = 65536;
inline constexpr std::size_t kFrameInboxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kFrameInboxChunks = 1023; // waiting before an append
inline constexpr std::size_t kMaxFrameBytes = 256 * 1024;
inline constexpr std::size_t kFramesPerBatch = 32;
inline constexpr std::size_t kBatchBytes = 256 * 1024;

inline constexpr std::string_view kFrameReadFailedText =
    "Could not read ZIVI's control channel. Reconnect to inspect its recorded state.";
inline constexpr std::string_view kFrameInboxFullText =
    "Output exceeded the display queue. ZIVI is stopping; reconnect to inspect its recorded "
    "state.";
inline constexpr std::string_view kFrameTooLongText = "Runtime frame exceeds 256 KiB.";
inline constexpr std::string_view kFrameIncompleteText =
    "Runtime control channel ended with an incomplete frame. Last outcome unknown.";
inline constexpr std::string_view kFrameIncompatibleText =
    "Incompatible runtime protocol. Rebuild the app and CLI together.";
inline constexpr std::string_view kFrameChannelClosedText =
    "Disconnected · control channel closed. Last confirmed state is preserved.";

// Splits newline-terminated frames, holding an unfinished one between chunks.
class FrameParser {
public:
    // The next complete frame of `chunk` from `offset` on (moved past what was consumed), or
    // nothing when the chunk ends inside a frame. Empty lines are skipped; a carriage return
    // before the newline stays in the frame. Fails once the frame outgrows the cap, before its
    // newline arrives.
    std::expected<std::optional<std::string>, std::string> nextFrame(std::string_view chunk,
                                                                      std::size_t& offset);
    // End of input: fails when a frame was left unfinished.
    std::expected<void, std::string> finish() const;
    std::size_t pendingBytes() const { return pending_.size(); }
    void clear() { pending_.clear(); }

    // One frame as a JSON object with "v" equal to 1. Text that is not UTF-8, not an object, an
    // empty object or a wrong "v" give the incompatible-protocol text; JSON that does not parse,
    // or whose top level is a bare value, gives the JSON reader's own description.
    static std::expected<Json, std::string> decode(std::string_view bytes);

private:
    std::string pending_;
};

// The raw reads, bounded in bytes and in chunks, consumed in place.
class ControlFrameInbox {
public:
    struct Batch {
        std::vector<std::string> frames;
        bool ended = false;
    };

    // Keeps `chunk` (an empty chunk marks end of input). Returns whether the caller must
    // schedule a drain; fails when the inbox would exceed its limits.
    std::expected<bool, std::string> append(std::string chunk);
    // The next batch, or nothing when there is nothing to deliver (the drain then ends).
    std::expected<std::optional<Batch>, std::string> takeBatch();
    // Whether the next read might not fit; then the inbox remembers that reading paused.
    bool pauseIfFull();
    // Whether reading paused and there is room again; clears the pause.
    bool resumeIfRoom();
    // True only for the call that actually stopped the inbox.
    bool stop();
    bool stopped() const;
    std::size_t waitingChunks() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> chunks_;
    std::size_t offset_ = 0;
    std::size_t queuedBytes_ = 0;
    FrameParser parser_;
    bool draining_ = false;
    bool paused_ = false;
    bool ended_ = false;
    bool stopped_ = false;
};

class ControlFrameReader : public std::enable_shared_from_this<ControlFrameReader> {
public:
    using Receive = std::function<void(std::vector<Json>)>;
    using Failure = std::function<void(std::string)>;

    enum class ReadOutcome { more, paused, finished };

    // The owner's callbacks should hold the owner weakly; both run on `main`.
    static std::shared_ptr<ControlFrameReader> create(MainQueue& main, Receive receive,
                                                      Failure failure);

    // One read of at most 64 KiB from `fd` (non-blocking or readable). Called by the thread
    // that watches the descriptor; `finished` tells it to stop watching, `paused` to stop
    // until the resume operation is called. Reading pauses while a read might not fit in the
    // inbox, so a fast engine waits on its pipe instead of overflowing the inbox.
    ReadOutcome read(int fd);
    // How the watcher resumes reading after a pause; called on the reader's own thread. A
    // resume asked for before this is set runs at once.
    void setResume(std::function<void()> resume);
    // Feeds bytes that were read elsewhere; an empty chunk is end of input.
    ReadOutcome feed(std::string chunk);
    // Ends the reader without calling `failure`; any thread, any number of times.
    void stop();

    ControlFrameInbox& inbox() { return inbox_; }

private:
    ControlFrameReader(MainQueue& main, Receive receive, Failure failure);
    void scheduleDrain();
    void drain();
    void deliver();
    void fail(std::string message);
    void requestResume();

    struct Delivery {
        std::vector<Json> messages;
        bool ended = false;
    };

    MainQueue::Poster main_;
    ControlFrameInbox inbox_;
    std::mutex readMutex_;
    std::mutex deliveryMutex_;
    std::optional<Delivery> delivery_;
    Receive receive_;
    Failure failure_;
    std::mutex resumeMutex_;
    std::function<void()> resume_;
    bool resumeRequested_ = false;
    SerialQueue io_; // last, so it stops before the fields its blocks use go away
};

// A child process's output handler that feeds `reader` while it lives and tells the process
// to keep, pause or close its standard output as the reader asks.
std::function<ChildProcess::OutputAction(int fd)>
childOutputToReader(std::weak_ptr<ControlFrameReader> reader);

} // namespace vaveviv::core
