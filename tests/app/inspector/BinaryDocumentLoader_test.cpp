// ctest-labels: s20
// The binary document loader: pages are asked for one at a time, each reply is verified
// against the rules and the pages before it, and the file is handed over only whole.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/inspector/BinaryDocumentLoader.hpp"
#include "RecordingRequests.hpp"

namespace {

using namespace vaveviv::core;

// Base64 encoder for the page replies, with padding and no line breaks. "hello" splits into "hel"
// and "lo" and gives "aGVsbG8=", the text that two reject rows below spoil by one character.
std::string encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number that is read off as four 6-bit digits. The casts
        // matter: where char is signed, a byte from 0x80 up would become negative and overwrite
        // the bits of its neighbours.
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    // One byte left over gives two digits and two padding signs; two bytes give three digits and
    // one. With nothing left over neither branch runs, so empty input encodes to empty text.
    if (bytes.size() - i == 1) {
        // The byte goes to the top of the 24 bits, as in a full group, so the unused low bits are
        // zero.
        const auto n = static_cast<unsigned char>(bytes[i]) << 16;
        out += {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out +=
            {kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// A well-formed revision is 64 hex digits; the reject rows try 63, 65 and a "g" at the end.
const std::string kRevision(64, 'a');

// A page reply as the engine sends it: `bytes` at `offset` of a file of `size` bytes.
Json bytesPage(std::string_view bytes, std::int64_t offset, std::int64_t size,
               const std::string& revision = kRevision) {
    // The next offset and the "more" flag are derived from the arguments, so a page within its
    // file agrees with itself: "hello" at 0 of 5 gives 5 and false, at 0 of 9 gives 5 and true.
    const auto next = offset + static_cast<std::int64_t>(bytes.size());
    return {{"data", encode(bytes)}, {"size", size},        {"offset", offset},
            {"nextOffset", next},    {"more", next < size}, {"revision", revision}};
}

// The reply is taken by value, so the caller's page stays as it was. Passing nullptr keeps the key
// and sets it to JSON null.
Json withReplyField(Json reply, const std::string& key, Json value) {
    reply[key] = std::move(value);
    return reply;
}

// Stands in for the engine: requests are recorded with their completions and stay open until a
// test answers them, so each test decides when a reply arrives. The loader's callbacks hold a
// pointer to this object, so it must stay in place once built.
struct Harness {
    struct Page {
        Json params;
    };
    vaveviv::testing::RecordingRequests<Page> sent;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // Empty until the loader completes; then it holds either the bytes or an error. That is why
    // tests reach the bytes with two dereferences.
    std::optional<BinaryDocumentLoader::Outcome> outcome;
    // Counted apart from the outcome, since a second completion would simply overwrite the first
    // one there.
    int completions = 0;
    // Declared last and so released first, while the members its callbacks write to still exist.
    std::shared_ptr<BinaryDocumentLoader> loader;

    explicit Harness(std::string path = "docs/a.pdf") {
        loader = BinaryDocumentLoader::create(std::move(path), [this](Json params, Completion c) {
            sent.send({std::move(params)}, std::move(c));
        });
        loader->onProgress = [this](std::int64_t got, std::int64_t total) {
            progress.emplace_back(got, total);
        };
        loader->onComplete = [this](BinaryDocumentLoader::Outcome result) {
            ++completions;
            outcome = std::move(result);
        };
    }
    // Answers the latest request; false when there was none left to answer.
    bool answer(RequestResult result) { return sent.answerLast(std::move(result)); }
};

// The file is 65542 bytes, one page of 65536 and one of 6. The first request cannot name a
// revision; the second must repeat the one from the first reply, which ties both pages to the same
// state of the file.
TEST(BinaryDocumentLoader, AssemblesVerifiedPagesAndAsksWithTheFirstRevision) {
    Harness h;
    h.loader->start();
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0].params, (Json{{"path", "docs/a.pdf"}, {"offset", 0}}));
    // The explicit length keeps the zero byte, which would otherwise end the literal after one
    // byte.
    const std::string first(65536, '\x01'), second("\xff\x00tail", 6);
    ASSERT_TRUE(h.answer(bytesPage(first, 0, 65542)));
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[1].params,
              (Json{{"path", "docs/a.pdf"}, {"offset", 65536}, {"revision", kRevision}}));
    ASSERT_TRUE(h.answer(bytesPage(second, 65536, 65542)));
    ASSERT_EQ(h.completions, 1);
    ASSERT_TRUE(h.outcome->has_value());
    EXPECT_EQ(**h.outcome, first + second);
    EXPECT_EQ(h.progress,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{65536, 65542}, {65542, 65542}}));
    // Finished: no data kept, no callbacks kept.
    EXPECT_TRUE(h.loader->finished());
    EXPECT_TRUE(h.loader->bytes().empty());
    EXPECT_FALSE(h.loader->onComplete);
    EXPECT_FALSE(h.loader->onProgress);
}

// A size of 0 with no more pages is a success holding empty bytes, not an error, and no second
// page is asked for.
TEST(BinaryDocumentLoader, AnEmptyFileCompletesAtOnce) {
    Harness h;
    h.loader->start();
    ASSERT_TRUE(h.answer(bytesPage("", 0, 0)));
    ASSERT_TRUE(h.outcome && h.outcome->has_value());
    EXPECT_TRUE((*h.outcome)->empty());
    EXPECT_EQ(h.sent.size(), 1u);
}

// Both limits are inclusive: 67108864 is 64 * 1024 * 1024, and a page may hold 65536 bytes. The
// reject rows go one beyond each. Acceptance shows as a second request with no outcome yet.
TEST(BinaryDocumentLoader, AcceptsTheLargestFileAndPage) {
    Harness h;
    h.loader->start();
    ASSERT_TRUE(h.answer(bytesPage(std::string(65536, 'x'), 0, 67108864)));
    EXPECT_FALSE(h.outcome.has_value());
    EXPECT_EQ(h.sent.size(), 2u) << "the second page is asked for";
}

// Each row is a series of replies; the last one must end the load as unverifiable.
struct RejectCase {
    // Also becomes the test's name once reduced to letters and digits, so two rows must still
    // differ after that.
    std::string name;
    std::vector<Json> replies;
};

std::vector<RejectCase> rejectCases() {
    const std::string hello = "hello";
    // A valid first half of a 20-byte file, for the rows whose fault appears only on the second
    // page.
    const auto first = bytesPage(std::string(10, 'a'), 0, 20);
    // Some rows are right in value but wrong in type: "more" as 0 would equal false, yet only a
    // Boolean will do. The page of 65537 bytes claims a file of 70000, so it does not also overrun
    // its file. The 90004 characters are a multiple of four and thus well-formed base64. A
    // five-byte page in a file of 4 makes nextOffset pass the size.
    return {
        {"size beyond 64 MiB", {bytesPage(hello, 0, 67108865)}},
        {"page of 65537 bytes", {bytesPage(std::string(65537, 'x'), 0, 70000)}},
        {"page text beyond 90000 bytes",
         {withReplyField(bytesPage(hello, 0, 5), "data", std::string(90004, 'A'))}},
        {"data with a line break", {withReplyField(bytesPage(hello, 0, 5), "data", "aGVs\nbG8=")}},
        {"data not base64", {withReplyField(bytesPage(hello, 0, 5), "data", "aGVs*G8=")}},
        {"data missing", {withReplyField(bytesPage(hello, 0, 5), "data", nullptr)}},
        {"more true at the end", {withReplyField(bytesPage(hello, 0, 5), "more", true)}},
        {"more false before the end", {withReplyField(bytesPage(hello, 0, 9), "more", false)}},
        {"more true with an empty page", {withReplyField(bytesPage("", 0, 9), "more", true)}},
        {"more as a number", {withReplyField(bytesPage(hello, 0, 5), "more", 0)}},
        {"offset not the one asked", {withReplyField(bytesPage(hello, 0, 5), "offset", 1)}},
        {"nextOffset beyond the page", {withReplyField(bytesPage(hello, 0, 9), "nextOffset", 6)}},
        {"nextOffset beyond the size", {withReplyField(bytesPage(hello, 0, 4), "more", false)}},
        {"revision of 63 characters", {bytesPage(hello, 0, 5, std::string(63, 'a'))}},
        {"revision of 65 characters", {bytesPage(hello, 0, 5, std::string(65, 'a'))}},
        {"revision with a non-hex digit", {bytesPage(hello, 0, 5, std::string(63, 'a') + "g")}},
        {"size as a Boolean", {withReplyField(bytesPage(hello, 0, 5), "size", true)}},
        {"size negative", {withReplyField(bytesPage(hello, 0, 5), "size", -5)}},
        {"size a fraction", {withReplyField(bytesPage(hello, 0, 5), "size", 5.5)}},
        {"revision changed on the second page",
         {first, bytesPage(std::string(10, 'b'), 10, 20, std::string(64, 'B'))}},
        {"size changed on the second page", {first, bytesPage(std::string(11, 'b'), 10, 21)}},
    };
}

class BinaryDocumentLoaderRejects : public ::testing::TestWithParam<RejectCase> {};

// Plays a row's replies in order and expects the last one to end the load, once, with the same
// message whatever the fault was and with the bytes of earlier pages dropped.
TEST_P(BinaryDocumentLoaderRejects, EndsTheLoadWithNoBytes) {
    Harness h;
    h.loader->start();
    const auto& replies = GetParam().replies;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ASSERT_TRUE(h.answer(replies[i])) << "reply " << i << " found no request";
        // Earlier replies must be accepted, or a row about the second page could pass because the
        // first one was refused.
        if (i + 1 < replies.size()) { ASSERT_FALSE(h.outcome.has_value()) << "reply " << i; }
    }
    ASSERT_EQ(h.completions, 1);
    ASSERT_FALSE(h.outcome->has_value());
    EXPECT_EQ(h.outcome->error().message, BinaryDocumentLoader::kUnverified);
    EXPECT_EQ(h.sent.size(), replies.size()) << "nothing is asked for after a reject";
    EXPECT_TRUE(h.loader->bytes().empty());
    EXPECT_FALSE(h.answer(bytesPage("x", 0, 1))) << "no request is open after the reject";
}

INSTANTIATE_TEST_SUITE_P(Table, BinaryDocumentLoaderRejects, ::testing::ValuesIn(rejectCases()),
                         [](const ::testing::TestParamInfo<RejectCase>& row) {
                             std::string name;
                             // GoogleTest does not allow spaces in these names, so "size beyond 64
                             // MiB" becomes "sizebeyond64MiB". The cast is needed because
                             // std::isalnum is undefined for negative values other than EOF.
                             for (char c : row.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// An error of the request itself reaches the caller with its own text, unlike a bad page, which is
// reported as unverified.
TEST(BinaryDocumentLoader, AFailedRequestEndsWithItsMessage) {
    Harness h;
    h.loader->start();
    ASSERT_TRUE(h.answer(std::unexpected(BridgeError{"The workspace disconnected."})));
    ASSERT_TRUE(h.outcome && !h.outcome->has_value());
    EXPECT_EQ(h.outcome->error().message, "The workspace disconnected.");
}

// A loader runs once: neither a second start nor a start after cancel sends a request.
TEST(BinaryDocumentLoader, CancelIgnoresTheLateReplyAndStartsNothing) {
    Harness h;
    h.loader->start();
    h.loader->start();
    EXPECT_EQ(h.sent.size(), 1u) << "a second start asks for nothing";
    h.loader->cancel();
    // The request is still open in the recorder, so answering succeeds; it is the loader that must
    // ignore the reply, with no progress, bytes or completion.
    ASSERT_TRUE(h.answer(bytesPage("hello", 0, 5)));
    EXPECT_EQ(h.completions, 0);
    EXPECT_TRUE(h.progress.empty());
    EXPECT_TRUE(h.loader->bytes().empty());
    h.loader->start();
    EXPECT_EQ(h.sent.size(), 1u);

    // Cancelling before the first start is final too, so this loader never asks for anything.
    Harness unstarted;
    unstarted.loader->cancel();
    unstarted.loader->start();
    EXPECT_TRUE(unstarted.sent.empty());
}

TEST(BinaryDocumentLoader, ADroppedLoaderIgnoresItsReply) {
    Harness h;
    h.loader->start();
    // Taken before the reset to observe whether the open request holds an owning reference; if it
    // did, the loader would live on until the reply.
    std::weak_ptr<BinaryDocumentLoader> weak = h.loader;
    h.loader.reset();
    EXPECT_TRUE(weak.expired()) << "the outstanding request does not keep the loader";
    // The completion still runs although the loader is gone, so it must notice this and do
    // nothing.
    ASSERT_TRUE(h.answer(bytesPage("hello", 0, 5)));
    EXPECT_EQ(h.completions, 0);
}

} // namespace
