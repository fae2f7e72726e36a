// ctest-labels: s16
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/engine/ControlFrameReader.hpp"

namespace {

using vaveviv::core::ControlFrameInbox;
using vaveviv::core::ControlFrameReader;
using vaveviv::core::FrameParser;
using vaveviv::core::Json;
using vaveviv::core::MainQueue;

// The newline is part of the text because it is what ends a frame: frame(7) is {"v":1,"n":7} plus
// a newline.
std::string frame(int number) {
    return R"({"v":1,"n":)" + std::to_string(number) + "}\n";
}

// A reader on a main queue that records every batch and the failure.
struct ReaderFixture {
    // The reader is created by its member initializer from this queue, and its callbacks write to
    // the fields in between, so the queue and those fields must stay declared before it. The
    // callbacks hold this, so a fixture must not be copied or moved.
    MainQueue main;
    std::vector<std::vector<Json>> batches;
    std::optional<std::string> failure;
    // Counted apart from the text, since a second report would overwrite the first one unnoticed.
    int failures = 0;
    std::shared_ptr<ControlFrameReader> reader = ControlFrameReader::create(
        main, [this](std::vector<Json> frames) { batches.push_back(std::move(frames)); },
        [this](std::string message) {
            failure = std::move(message);
            ++failures;
        });

    std::vector<Json> frames() const {
        std::vector<Json> all;
        for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    bool waitForFailure() {
        return main.runUntil([&] { return failure.has_value(); });
    }
};

// The first chunk holds a whole frame, an empty line and the start of the second frame, which the
// next chunk completes. Only the newline is cut off, so the carriage return stays in the second
// frame. The third chunk starts with another empty line.
TEST(FrameParser, SplitsFramesAcrossChunksAndSkipsEmptyLines) {
    FrameParser parser;
    std::vector<std::string> frames;
    for (std::string_view chunk : {"{\"a\":1}\n\n{\"b\"", ":2}\r\n", "\n{\"c\":3}\n"}) {
        std::size_t offset = 0;
        // nextFrame moves offset past what it consumed. It gives an error, a frame, or nothing
        // when the chunk ran out before a frame was complete, so one chunk may need several calls.
        while (offset < chunk.size()) {
            auto next = parser.nextFrame(chunk, offset);
            ASSERT_TRUE(next.has_value());
            if (*next) frames.push_back(**next);
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}\r", "{\"c\":3}"}));
    EXPECT_TRUE(parser.finish().has_value());
}

// The limit counts the frame without its newline: kMaxFrameBytes bytes plus a newline pass.
TEST(FrameParser, AcceptsTheLargestFrameAndRefusesOneByteMoreBeforeItsNewline) {
    FrameParser parser;
    const std::string largest(vaveviv::core::kMaxFrameBytes, 'x');
    std::size_t offset = 0;
    auto whole = parser.nextFrame(largest + "\n", offset);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ((*whole)->size(), largest.size());

    FrameParser growing;
    offset = 0;
    ASSERT_TRUE(growing.nextFrame(largest, offset).has_value());
    // The offset belongs to the chunk and not to the frame, so it restarts for each chunk while
    // the parser keeps the bytes it already has. One more byte fails at once, so input without
    // newlines cannot grow the buffer past the limit.
    offset = 0;
    auto over = growing.nextFrame("x", offset);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), vaveviv::core::kFrameTooLongText);
}

TEST(FrameParser, FinishRefusesAnUnfinishedFrame) {
    FrameParser parser;
    std::size_t offset = 0;
    ASSERT_TRUE(parser.nextFrame("{\"v\":1", offset).has_value());
    EXPECT_EQ(parser.finish().error(), vaveviv::core::kFrameIncompleteText);
}

TEST(FrameParser, DecodeAcceptsOnlyObjectsOfVersionOne) {
    const std::string incompatible(vaveviv::core::kFrameIncompatibleText);
    // The last field tells which error is expected: true for the incompatible-version text, false
    // for some other text that is not empty.
    struct Case {
        std::string text;
        bool accepted;
        bool incompatible;
    };
    // The version must be a number equal to 1, so 1.0 passes while true and "1" do not. An array
    // and an object with invalid UTF-8 count as incompatible; a bare string, number or null and
    // cut-off JSON get a different error.
    const Case cases[] = {
        {R"({"v":1})", true, false},
        {R"({"v":1.0,"kind":"event"})", true, false},
        {R"({"v":true})", false, true},
        {R"({"v":"1"})", false, true},
        {R"({"v":2})", false, true},
        {R"({"kind":"event"})", false, true},
        {R"({})", false, true},
        {R"([1,2])", false, true},
        {"{\"v\":1,\"t\":\"\xff\"}", false, true},
        {R"("text")", false, false},
        {R"(1)", false, false},
        {R"(null)", false, false},
        {R"({"v":1,)", false, false},
    };
    for (const auto& c : cases) {
        auto decoded = FrameParser::decode(c.text);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.text;
        if (!decoded) {
            EXPECT_EQ(decoded.error() == incompatible, c.incompatible) << c.text;
            EXPECT_FALSE(decoded.error().empty());
        }
    }
}

TEST(ControlFrameInbox, HoldsAThousandAndTwentyFourChunksAndRefusesTheNext) {
    ControlFrameInbox inbox;
    EXPECT_EQ(inbox.append("x").value(), true); // the first append asks for a drain
    // The drain requested by the first append has not run, so the next 1023 appends ask for none.
    // Together they make 1024 chunks, and the next is refused on count alone, although the chunks
    // hold just one byte each.
    for (int i = 1; i < 1024; ++i) ASSERT_EQ(inbox.append("x").value(), false) << i;
    EXPECT_EQ(inbox.waitingChunks(), 1024U);
    auto refused = inbox.append("x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), vaveviv::core::kFrameInboxFullText);
}

TEST(ControlFrameInbox, CountsThePartialFrameAgainstFourMebibytes) {
    ControlFrameInbox inbox;
    // After takeBatch no chunk is waiting, but the parser still holds these 200000 bytes of an
    // unfinished frame. The next append brings the total to exactly kFrameInboxBytes and is
    // accepted; one byte more is refused.
    const std::size_t partial = 200000;
    ASSERT_TRUE(inbox.append(std::string(partial, 'x')).has_value());
    ASSERT_TRUE(inbox.takeBatch().has_value()); // moves the bytes into the parser
    EXPECT_EQ(inbox.waitingChunks(), 0U);
    ASSERT_TRUE(inbox.append(std::string(vaveviv::core::kFrameInboxBytes - partial, 'y'))
                    .has_value());
    auto refused = inbox.append("z");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), vaveviv::core::kFrameInboxFullText);
}

TEST(ControlFrameInbox, BatchesHoldAtMostThirtyTwoFrames) {
    ControlFrameInbox inbox;
    std::string chunk;
    for (int i = 0; i < 70; ++i) chunk += frame(i);
    ASSERT_TRUE(inbox.append(chunk).has_value());
    // One chunk feeds several batches, 70 = 32 + 32 + 6, so what a batch leaves over must stay in
    // the inbox. An empty optional ends the loop.
    std::vector<std::size_t> sizes;
    while (auto batch = inbox.takeBatch().value()) sizes.push_back(batch->frames.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{32, 32, 6}));
}

TEST(ControlFrameReader, DeliversFramesInOrderThenReportsTheClosedChannel) {
    ReaderFixture fixture;
    std::string all;
    for (int i = 0; i < 40; ++i) all += frame(i);
    // The first 7 bytes are {"v":1, so the first frame is split between two feeds.
    fixture.reader->feed(all.substr(0, 7));
    fixture.reader->feed(all.substr(7));
    // An empty feed stands for the end of the file. The frames fed before it must still be
    // delivered ahead of the failure.
    fixture.reader->feed("");
    ASSERT_TRUE(fixture.waitForFailure());
    EXPECT_EQ(*fixture.failure, vaveviv::core::kFrameChannelClosedText);
    const auto frames = fixture.frames();
    ASSERT_EQ(frames.size(), 40U);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)]["n"], i);
    for (const auto& batch : fixture.batches) EXPECT_LE(batch.size(), 32U);
    EXPECT_EQ(fixture.failures, 1);
}

TEST(ControlFrameReader, EmptyEndOfFileDeliversAnEmptyBatchFirst) {
    ReaderFixture fixture;
    fixture.reader->feed("");
    ASSERT_TRUE(fixture.waitForFailure());
    ASSERT_EQ(fixture.batches.size(), 1U);
    EXPECT_TRUE(fixture.batches[0].empty());
    EXPECT_EQ(*fixture.failure, vaveviv::core::kFrameChannelClosedText);
}

// All four frames arrive in one feed and fall into one batch. The third has version 2, so frames 1
// and 2 are withheld too, although they were decoded before it.
TEST(ControlFrameReader, ABadFrameDropsItsWholeBatch) {
    ReaderFixture fixture;
    fixture.reader->feed(frame(1) + frame(2) + "{\"v\":2}\n" + frame(3));
    ASSERT_TRUE(fixture.waitForFailure());
    EXPECT_TRUE(fixture.frames().empty());
    EXPECT_EQ(*fixture.failure, vaveviv::core::kFrameIncompatibleText);
}

// The unfinished frame takes precedence: the failure names it and not the closed channel.
TEST(ControlFrameReader, EndOfFileInsideAFrameReportsTheIncompleteFrame) {
    ReaderFixture fixture;
    fixture.reader->feed(frame(1) + "{\"v\":1");
    fixture.reader->feed("");
    ASSERT_TRUE(fixture.waitForFailure());
    EXPECT_EQ(*fixture.failure, vaveviv::core::kFrameIncompleteText);
}

TEST(ControlFrameReader, AnOversizedFrameFailsOnceAndLaterFaultsReportNothing) {
    ReaderFixture fixture;
    fixture.reader->feed(std::string(vaveviv::core::kMaxFrameBytes + 1, 'x'));
    ASSERT_TRUE(fixture.waitForFailure());
    EXPECT_EQ(*fixture.failure, vaveviv::core::kFrameTooLongText);
    fixture.reader->feed("not json\n");
    fixture.reader->feed("");
    // No further failure is expected, so there is nothing to wait for. Running the queued work
    // gives a second report the chance to show up before the count is checked.
    fixture.main.runPending();
    EXPECT_EQ(fixture.failures, 1);
}

// The first frame is fed before the stop, but the main queue has not run yet, so its delivery must
// be dropped as well. A second stop changes nothing, and neither later data nor the end of the
// file is reported.
TEST(ControlFrameReader, StopEndsDeliveryWithoutAFailure) {
    ReaderFixture fixture;
    fixture.reader->feed(frame(1));
    fixture.reader->stop();
    fixture.reader->stop();
    fixture.reader->feed(frame(2));
    fixture.reader->feed("");
    fixture.main.runPending();
    EXPECT_TRUE(fixture.frames().empty());
    EXPECT_FALSE(fixture.failure.has_value());
}

TEST(ControlFrameReader, ReadsFromADescriptorUntilItsEnd) {
    ReaderFixture fixture;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = frame(7);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The writing end is already closed, so the first read gets the frame and the second meets the
    // end of the file instead of blocking.
    EXPECT_EQ(fixture.reader->read(fds[0]), ControlFrameReader::ReadOutcome::more);
    EXPECT_EQ(fixture.reader->read(fds[0]), ControlFrameReader::ReadOutcome::finished);
    ::close(fds[0]);
    ASSERT_TRUE(fixture.waitForFailure());
    ASSERT_EQ(fixture.frames().size(), 1U);
    EXPECT_EQ(fixture.frames()[0]["n"], 7);
}

} // namespace

namespace {

TEST(ControlFrameInbox, PausesReadingWhileAReadMightNotFitAndResumesWithRoom) {
    ControlFrameInbox inbox;
    EXPECT_FALSE(inbox.pauseIfFull());
    // With the newline this is one byte more than leaves room for a full read of kFrameReadBytes,
    // so reading pauses. Nothing has been consumed by the time of the resume call, so it is
    // refused.
    ASSERT_TRUE(inbox.append(std::string(vaveviv::core::kFrameInboxBytes -
                                         vaveviv::core::kFrameReadBytes, 'x') + "\n")
                    .has_value());
    EXPECT_TRUE(inbox.pauseIfFull());
    EXPECT_FALSE(inbox.resumeIfRoom());
    ASSERT_FALSE(inbox.takeBatch().has_value()); // the one long line is refused as a frame
    ControlFrameInbox second;
    // The same number of bytes, but as empty lines, which the parser can consume without building
    // a frame. That frees the room, and only the first resume returns true, since afterwards
    // reading is no longer paused.
    ASSERT_TRUE(second.append(std::string(vaveviv::core::kFrameInboxBytes -
                                          vaveviv::core::kFrameReadBytes + 1, '\n'))
                    .has_value());
    EXPECT_TRUE(second.pauseIfFull());
    ASSERT_TRUE(second.takeBatch().has_value()); // empty lines, consumed in place
    EXPECT_TRUE(second.resumeIfRoom());
    EXPECT_FALSE(second.resumeIfRoom());
}

} // namespace
