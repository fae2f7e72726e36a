/*
 * Bytes enter through read() or feed() and wait in the inbox; drain() cuts and decodes them on the
 * io_ queue, leaves one prepared batch in delivery_, and deliver() hands it to receive_ on the
 * main queue. The inbox's draining_ flag keeps a single such cycle going: append() returns true to
 * start it, deliver() schedules the next round, and takeBatch() lowers the flag when nothing is
 * left. Stopping the inbox is one-way, and fail() sends its message only if its own call did the
 * stopping. Queued blocks hold the reader weakly, so they do not keep it alive.
 */
#include "VavevivCodeCore/engine/ControlFrameReader.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

std::expected<std::optional<std::string>, std::string> FrameParser::nextFrame(
    std::string_view chunk, std::size_t& offset) {
    while (offset < chunk.size()) {
        const auto rest = chunk.substr(offset);
        const auto newline = rest.find('\n');
        const auto segment = newline == std::string_view::npos ? rest : rest.substr(0, newline);
        // The newline is not counted: a frame of exactly 262144 bytes passes and one more byte
        // fails. The check comes before the append, so pending_ never grows past the cap.
        if (pending_.size() + segment.size() > kMaxFrameBytes) {
            return std::unexpected(std::string(kFrameTooLongText));
        }
        pending_.append(segment);
        if (newline == std::string_view::npos) {
            offset = chunk.size();
            return std::nullopt;
        }
        // For the chunk "ab\ncd" the first call finds the newline at 2, moves offset to 3 and
        // returns "ab"; the second keeps "cd" in pending_, moves offset to 5 and returns nothing.
        offset += newline + 1;
        if (pending_.empty()) continue;
        std::string frame;
        frame.swap(pending_);
        return frame;
    }
    return std::nullopt;
}

std::expected<void, std::string> FrameParser::finish() const {
    if (!pending_.empty()) return std::unexpected(std::string(kFrameIncompleteText));
    return {};
}

std::expected<Json, std::string> FrameParser::decode(std::string_view bytes) {
    const std::string incompatible(kFrameIncompatibleText);
    if (!isValidUtf8(bytes)) return std::unexpected(incompatible);
    // The platform reader takes only an object or an array at the top level; nlohmann would
    // take a bare value too, so that case is refused here as a parse error.
    std::size_t first = 0;
    while (first < bytes.size() && isJsonSpace(bytes[first])) ++first;
    if (first == bytes.size() || (bytes[first] != '{' && bytes[first] != '[')) {
        return std::unexpected(
            std::string("JSON text did not start with array or object and option to allow "
                        "fragments not set."));
    }
    Json value;
    try {
        value = Json::parse(bytes);
    } catch (const Json::parse_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    // An array gets past the first-character check above and is refused here, with the protocol
    // text rather than a parse error.
    if (!value.is_object() || value.empty()) return std::unexpected(incompatible);
    const auto version = jsonNumber(value, "v");
    if (!version || *version != 1.0) return std::unexpected(incompatible);
    return value;
}

std::expected<bool, std::string> ControlFrameInbox::append(std::string chunk) {
    std::lock_guard lock(mutex_);
    // Chunks that arrive after a stop or after the end mark are dropped without an error.
    if (stopped_ || ended_) return false;
    if (chunk.empty()) {
        ended_ = true;
    } else {
        // Bytes the parser holds for an unfinished frame have left queuedBytes_, so they are added
        // back to bound everything still held. With 1023 chunks waiting one more is accepted; with
        // 1024 the append fails.
        if (queuedBytes_ + parser_.pendingBytes() + chunk.size() > kFrameInboxBytes ||
            chunks_.size() > kFrameInboxChunks) {
            return std::unexpected(std::string(kFrameInboxFullText));
        }
        if (chunks_.empty()) offset_ = 0;
        queuedBytes_ += chunk.size();
        chunks_.push_back(std::move(chunk));
    }
    // The flag is tested and set under the same lock in which takeBatch() clears it, so a chunk
    // either is seen by the running cycle or starts a new one.
    if (draining_) return false;
    draining_ = true;
    return true;
}

std::expected<std::optional<ControlFrameInbox::Batch>, std::string>
ControlFrameInbox::takeBatch() {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    Batch batch;
    std::size_t consumed = 0;
    std::size_t frameBytes = 0;
    // The limits are tested before each step, so the last step may overshoot them. frameBytes is
    // counted apart from consumed because a frame can include bytes that an earlier batch took
    // into the parser.
    while (!chunks_.empty() && batch.frames.size() < kFramesPerBatch && consumed < kBatchBytes &&
           frameBytes < kBatchBytes) {
        const std::string& head = chunks_.front();
        const auto before = offset_;
        auto frame = parser_.nextFrame(head, offset_);
        if (!frame) return std::unexpected(std::move(frame.error()));
        queuedBytes_ -= offset_ - before;
        consumed += offset_ - before;
        if (*frame) {
            frameBytes += (*frame)->size();
            batch.frames.push_back(std::move(**frame));
        }
        if (offset_ >= head.size()) {
            chunks_.pop_front();
            offset_ = 0;
        }
    }
    // The unfinished-frame check has to wait until the queued chunks are used up, since the
    // missing newline may still be among them.
    if (ended_ && chunks_.empty()) {
        auto finished = parser_.finish();
        if (!finished) return std::unexpected(std::move(finished.error()));
        batch.ended = true;
    }
    // A batch without frames is still returned when chunks remain, for example after 256 KiB that
    // completed no frame. The flag then stays up and the cycle goes on through deliver(), so
    // receive_ can get an empty list.
    if (batch.frames.empty() && chunks_.empty() && !batch.ended) {
        draining_ = false;
        return std::nullopt;
    }
    return batch;
}

namespace {

bool full(std::size_t queued, std::size_t pending, std::size_t chunks) {
    // Reading pauses while a full 65536-byte read might not fit: at 4128768 held bytes a read is
    // still allowed, one byte more pauses. The chunk test is one stricter than the one in
    // append().
    return queued + pending + kFrameReadBytes > kFrameInboxBytes || chunks >= kFrameInboxChunks;
}

} // namespace

bool ControlFrameInbox::pauseIfFull() {
    std::lock_guard lock(mutex_);
    if (!full(queuedBytes_, parser_.pendingBytes(), chunks_.size())) return false;
    paused_ = true;
    return true;
}

bool ControlFrameInbox::resumeIfRoom() {
    std::lock_guard lock(mutex_);
    if (!paused_ || full(queuedBytes_, parser_.pendingBytes(), chunks_.size())) return false;
    paused_ = false;
    return true;
}

bool ControlFrameInbox::stop() {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    stopped_ = true;
    draining_ = false;
    chunks_.clear();
    parser_.clear();
    offset_ = 0;
    queuedBytes_ = 0;
    return true;
}

bool ControlFrameInbox::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::size_t ControlFrameInbox::waitingChunks() const {
    std::lock_guard lock(mutex_);
    return chunks_.size();
}

ControlFrameReader::ControlFrameReader(MainQueue& main, Receive receive, Failure failure)
    : main_(main.poster()), receive_(std::move(receive)), failure_(std::move(failure)) {}

std::shared_ptr<ControlFrameReader> ControlFrameReader::create(MainQueue& main, Receive receive,
                                                               Failure failure) {
    // The constructor is private, so std::make_shared could not call it. Shared ownership is
    // required because weak_from_this() is used for the queued blocks.
    return std::shared_ptr<ControlFrameReader>(
        new ControlFrameReader(main, std::move(receive), std::move(failure)));
}

ControlFrameReader::ReadOutcome ControlFrameReader::read(int fd) {
    std::string chunk;
    {
        // Held across the read, so that once stop() returns no chunk read later is kept.
        std::lock_guard lock(readMutex_);
        if (inbox_.stopped()) return ReadOutcome::finished;
        if (inbox_.pauseIfFull()) return ReadOutcome::paused;
        chunk.resize(kFrameReadBytes);
        ssize_t count = 0;
        do {
            count = ::read(fd, chunk.data(), chunk.size());
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadOutcome::more;
            chunk.clear();
            // Calling this with readMutex_ held is possible because fail() takes only the inbox
            // and delivery locks.
            fail(std::string(kFrameReadFailedText));
            return ReadOutcome::finished;
        }
        // A read of 0 bytes leaves an empty chunk, which feed() takes as end of input.
        chunk.resize(static_cast<std::size_t>(count));
    }
    return feed(std::move(chunk));
}

ControlFrameReader::ReadOutcome ControlFrameReader::feed(std::string chunk) {
    // Noted before the move, after which the chunk's content can no longer be relied on.
    const bool ended = chunk.empty();
    auto appended = inbox_.append(std::move(chunk));
    if (!appended) {
        fail(std::move(appended.error()));
        return ReadOutcome::finished;
    }
    if (*appended) scheduleDrain();
    return ended ? ReadOutcome::finished : ReadOutcome::more;
}

void ControlFrameReader::scheduleDrain() {
    io_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
    });
}

void ControlFrameReader::setResume(std::function<void()> resume) {
    bool now = false;
    {
        std::lock_guard lock(resumeMutex_);
        resume_ = std::move(resume);
        now = std::exchange(resumeRequested_, false);
    }
    if (now && resume_) resume_();
}

void ControlFrameReader::requestResume() {
    std::function<void()> resume;
    {
        std::lock_guard lock(resumeMutex_);
        if (!resume_) {
            // The request is remembered, so a pause that ends before setResume() is called is not
            // lost.
            resumeRequested_ = true;
            return;
        }
        // Copied so that the callback runs without the lock and may itself call setResume().
        resume = resume_;
    }
    resume();
}

void ControlFrameReader::drain() {
    auto batch = inbox_.takeBatch();
    // Room is checked right after the batch has taken bytes out, and before any error is handled.
    if (inbox_.resumeIfRoom()) requestResume();
    if (!batch) {
        fail(std::move(batch.error()));
        return;
    }
    if (!*batch) return;
    Delivery prepared;
    prepared.ended = (*batch)->ended;
    prepared.messages.reserve((*batch)->frames.size());
    for (const auto& frame : (*batch)->frames) {
        auto decoded = FrameParser::decode(frame);
        if (!decoded) {
            // One bad frame discards the whole batch: frames decoded before it are still only in
            // the local prepared and are never delivered.
            fail(std::move(decoded.error()));
            return;
        }
        prepared.messages.push_back(std::move(*decoded));
    }
    {
        std::lock_guard lock(deliveryMutex_);
        // Both ways of stopping mark the inbox first and clear delivery_ under this lock
        // afterwards. So either the stop is seen here, or the batch stored below is cleared by it.
        if (inbox_.stopped()) return;
        delivery_ = std::move(prepared);
    }
    main_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->deliver();
    });
}

void ControlFrameReader::deliver() {
    if (inbox_.stopped()) return;
    std::optional<Delivery> taken;
    {
        std::lock_guard lock(deliveryMutex_);
        taken.swap(delivery_);
    }
    if (!taken) return;
    receive_(std::move(taken->messages));
    // The callback may have stopped the reader, in which case no further round is scheduled.
    if (inbox_.stopped()) return;
    if (taken->ended) {
        fail(std::string(kFrameChannelClosedText));
    } else {
        scheduleDrain();
    }
}

void ControlFrameReader::fail(std::string message) {
    // Only the first call to stop the inbox gets true, so later faults, or a fault after stop(),
    // post nothing.
    if (!inbox_.stop()) return;
    {
        std::lock_guard lock(deliveryMutex_);
        delivery_.reset();
    }
    main_.post([weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto self = weak.lock()) self->failure_(std::move(message));
    });
}

void ControlFrameReader::stop() {
    {
        // Waits for a read in progress to leave its locked section. A chunk that read() still
        // passes to feed() afterwards is dropped by append().
        std::lock_guard lock(readMutex_);
        inbox_.stop();
    }
    std::lock_guard lock(deliveryMutex_);
    delivery_.reset();
}

std::function<ChildProcess::OutputAction(int fd)>
childOutputToReader(std::weak_ptr<ControlFrameReader> target) {
    return [weak = std::move(target)](int fd) {
        auto reader = weak.lock();
        if (!reader) return ChildProcess::OutputAction::close;
        switch (reader->read(fd)) {
        case ControlFrameReader::ReadOutcome::more: return ChildProcess::OutputAction::keep;
        case ControlFrameReader::ReadOutcome::paused: return ChildProcess::OutputAction::pause;
        case ControlFrameReader::ReadOutcome::finished: break;
        }
        return ChildProcess::OutputAction::close;
    };
}

} // namespace vaveviv::core
