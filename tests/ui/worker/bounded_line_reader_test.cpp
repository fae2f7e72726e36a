// ctest-labels: s10
// Reading request lines through a real pipe, within the 4 MiB frame cap.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/pipe_feed.hpp"

#include "ui/worker/bounded_line_reader.hpp"

namespace {

using dz::ui::worker::BoundedLineReader;
using dz::ui::worker::kMaxFrameBytes;
using dz::ui::worker::LineRead;
using ReadKind = LineRead::Kind;

// Feeds `input` through a pipe from a thread of its own and reads every result.
std::vector<LineRead> read_all(const std::string& input, std::size_t cap = kMaxFrameBytes) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Writing needs its own thread: a pipe holds far less than the megabytes fed here, and a
    // writer on this thread would block before the first read.
    std::thread writer = dz::testing::feed_pipe(fds[1], input);
    BoundedLineReader reader(fds[0], cap);
    std::vector<LineRead> reads;
    for (;;) {
        auto read = reader.read_line();
        // End of input arrives once the write end is closed, which has to happen in the feeding
        // thread, as this function closes just the read end.
        if (read.kind == ReadKind::EndOfInput) break;
        reads.push_back(std::move(read));
    }
    // Joined before the read end closes, so the writer does not lose its reader midway.
    writer.join();
    ::close(fds[0]);
    return reads;
}

// The cap counts the newline. The first line is cap minus one bytes plus "\n", exactly at the cap;
// the second is one byte over. "next" proves that the rest of an oversized line is discarded, not
// returned as a line.
TEST(BoundedLineReader, LinesUpToTheCapPassAndLongerOnesAreSkippedWhole) {
    // Built in place: g++ 12 misreads a large temporary plus "\n" as an out-of-bounds copy.
    std::string input(kMaxFrameBytes - 1, 'a');
    input += '\n';
    input.append(kMaxFrameBytes, 'b');
    input += "\nnext\n";
    const auto reads = read_all(input);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].kind, ReadKind::Line);
    EXPECT_EQ(reads[0].text.size(), kMaxFrameBytes);
    EXPECT_EQ(reads[1].kind, ReadKind::DataError);
    EXPECT_EQ(reads[1].text, "JSONL frame exceeds 4194304 byte cap");
    EXPECT_EQ(reads[2].kind, ReadKind::Line);
    EXPECT_EQ(reads[2].text, "next\n");
}

TEST(BoundedLineReader, SmallCapTable) {
    struct Case {
        std::string input;
        std::vector<std::pair<ReadKind, std::string>> expected;
    };
    // With a cap of 4, "abc\n" fits and "abcd\n" does not. A last line without a newline is still
    // returned, an oversized one still reports its error, and after invalid UTF-8 reading goes on
    // at the next line.
    const std::vector<Case> cases = {
        {"abc\n", {{ReadKind::Line, "abc\n"}}},
        {"abcd\n", {{ReadKind::DataError, "JSONL frame exceeds 4 byte cap"}}},
        {"abcdefgh\nok\n", {{ReadKind::DataError, "JSONL frame exceeds 4 byte cap"}, {ReadKind::Line, "ok\n"}}},
        {"abcdefgh", {{ReadKind::DataError, "JSONL frame exceeds 4 byte cap"}}},
        {"ab", {{ReadKind::Line, "ab"}}},
        {"\xff\xfe\nok\n", {{ReadKind::DataError, "stream did not contain valid UTF-8"}, {ReadKind::Line, "ok\n"}}},
        {"\n\n", {{ReadKind::Line, "\n"}, {ReadKind::Line, "\n"}}},
    };
    for (const auto& c : cases) {
        const auto reads = read_all(c.input, 4);
        // Stops the test on a length mismatch, so the loop below cannot index past `expected`.
        ASSERT_EQ(reads.size(), c.expected.size()) << c.input;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            EXPECT_EQ(reads[i].kind, c.expected[i].first) << c.input << " #" << i;
            EXPECT_EQ(reads[i].text, c.expected[i].second) << c.input << " #" << i;
        }
    }
}

// Descriptor -1 makes the read fail with EBADF, which is 9 on Linux.
TEST(BoundedLineReader, AFailedReadIsNotADataError) {
    BoundedLineReader reader(-1);
    const auto read = reader.read_line();
    EXPECT_EQ(read.kind, ReadKind::ReadError);
    EXPECT_NE(read.text.find("os error 9"), std::string::npos) << read.text;
}

} // namespace
