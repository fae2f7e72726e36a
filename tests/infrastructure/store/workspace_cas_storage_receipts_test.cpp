// ctest-labels: s09
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "domain/turn_receipt.hpp"
#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_support.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace dz::infrastructure;
using namespace dz::testing::cas;
using dz::domain::TurnReceipt;

namespace {

// Length of the line of a receipt with an empty turn id.
std::size_t base_len() { return dz::domain::receipt_to_compact(TurnReceipt{}).size(); }

// A receipt whose line is exactly `base_len() + extra` bytes long.
TurnReceipt receipt_with_len(std::size_t extra, char fill = 'x') {
    TurnReceipt r;
    // The fill characters used here need no JSON escaping, so each one adds exactly one byte to
    // the line. Different fills give receipts of equal length that can still be told apart.
    r.turnId = std::string(extra, fill);
    return r;
}

// The line comes without its newline, so expected file texts add "\n" themselves and byte counts
// add 1.
std::string line_of(const TurnReceipt& r) { return dz::domain::receipt_to_compact(r); }

class ReceiptsFixture : public ::testing::Test {
protected:
    fs::path log() const { return dir.path() / "receipts.jsonl"; }
    // Folds a result of any value type into one string, so a failed comparison with "ok" prints
    // the store's own error text.
    std::string error_of(const auto& r) const { return r ? "ok" : r.error().rendered(); }
    dz::testing::TempDir dir;
};

TEST_F(ReceiptsFixture, FirstAppendCreatesAPrivateFileAndSyncsTheFolderOnce) {
    // With false the appends still succeed; the object only counts syncs. The count is cumulative,
    // so 2 and then 3 means that the second append added one. A new file also needs its folder
    // synced for its name to survive a crash, while a later append adds no name.
    ScopedCasSyncFault counter(false);
    ASSERT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(80), 4096)), "ok");
    EXPECT_EQ(counter.count(), 2u); // the file, then the store root
    EXPECT_EQ(entry_mode_of(log()), 0600u);
    ASSERT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(80, 'y'), 4096)), "ok");
    EXPECT_EQ(counter.count(), 3u); // the file only
    EXPECT_EQ(read_file(log()), line_of(receipt_with_len(80)) + "\n" + line_of(receipt_with_len(80, 'y')) + "\n");
}

TEST_F(ReceiptsFixture, MissingFinalNewlineIsHealed) {
    // The seeded text has no line end. Without the newline added before the append, the receipt
    // would run on from this text and could not be parsed as a line of its own.
    write_file(log(), "not json");
    ASSERT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(60), 4096)), "ok");
    EXPECT_EQ(read_file(log()), "not json\n" + line_of(receipt_with_len(60)) + "\n");
}

TEST_F(ReceiptsFixture, LineReachingTheBudgetIsRefusedAndOneLessFitsExactly) {
    // The budget includes the newline. With 100 extra bytes the line is as long as the budget and
    // its newline makes budget + 1, which is refused; with 99 the total is exactly the budget.
    const std::size_t budget = base_len() + 100;
    EXPECT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(100), budget)),
              fmt::format("RECEIPT_TOO_LARGE: single receipt ({} bytes) exceeds max receipts budget ({} bytes); "
                          "existing receipts preserved",
                          budget + 1, budget));
    // The refusal comes before the log is created, so not even an empty file is left.
    EXPECT_FALSE(fs::exists(log()));
    ASSERT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(99), budget)), "ok");
    EXPECT_EQ(fs::file_size(log()), budget);
}

TEST_F(ReceiptsFixture, CompactionKeepsTheNewestLinesThatFit) {
    const std::string a = line_of(receipt_with_len(60, 'a'));
    const std::string b = line_of(receipt_with_len(60, 'b'));
    // Compaction also normalizes: the empty line, the whitespace-only line and the "\r" after b
    // disappear, while the line that is not JSON is kept like any other. Keeping a as well would
    // take base_len() + 61 bytes more than the budget.
    write_file(log(), a + "\n\n   \r\n" + b + "\r\nnot json at all\n");
    const TurnReceipt c = receipt_with_len(60, 'c');
    // b + "not json at all" (16) + c fit the budget exactly; a would not.
    const std::size_t budget = 2 * (base_len() + 60 + 1) + 16;
    ASSERT_EQ(error_of(append_turn_receipt_locked(dir.path(), c, budget)), "ok");
    EXPECT_EQ(read_file(log()), b + "\nnot json at all\n" + line_of(c) + "\n");
    EXPECT_EQ(entry_mode_of(log()), 0600u);
    EXPECT_FALSE(has_name_containing(dir.path(), ".receipts.jsonl.tmp."));
}

TEST_F(ReceiptsFixture, LinkedLogIsRefusedForAppendAndRead) {
    dz::testing::TempDir elsewhere;
    // The target holds a valid receipt, so a load that followed the link would succeed instead of
    // giving the expected error. Both messages name the link, not its target.
    write_file(elsewhere / "target", line_of(receipt_with_len(60)) + "\n");
    fs::create_symlink(elsewhere / "target", log());
    EXPECT_EQ(error_of(append_turn_receipt_locked(dir.path(), receipt_with_len(60), 4096)),
              fmt::format("Refusing symlink inside CAS root: '{}'", log().string()));
    EXPECT_EQ(error_of(load_recent_receipts_bounded(dir.path(), 10)),
              fmt::format("Refusing symlink inside CAS root: '{}'", log().string()));
}

TEST_F(ReceiptsFixture, LoadFailsWhenTheLogCannotBeReadAndNotWhenThereIsNone) {
    EXPECT_TRUE(load_recent_receipts_bounded(dir.path(), 10).value().empty());
    write_file(log(), line_of(receipt_with_len(60)) + "\n");
    // Only the read step fails; the other steps pass through. The loader must report this error
    // behind its own prefix, not return an empty list as it does for a missing log.
    ScopedCasStepHook failing([](std::string_view step) -> dz::Result<void> {
        if (step == "receipts:read")
            return std::unexpected(dz::Error::text("Input/output error (os error 5)"));
        return {};
    });
    EXPECT_EQ(error_of(load_recent_receipts_bounded(dir.path(), 10)),
              "Failed reading receipts.jsonl: Input/output error (os error 5)");
}

TEST_F(ReceiptsFixture, LoadKeepsTheNewestValidReceiptsInOrder) {
    std::string text;
    for (char c : std::string("abcde")) {
        text += line_of(receipt_with_len(60, c)) + "\n";
        if (c == 'd') text += "{broken\n";
    }
    text += line_of(receipt_with_len(60, 'z')) + " trailing\n";
    write_file(log(), text);
    // The limit counts valid receipts, not lines. Read from the end, the lines are z with trailing
    // text, e, the broken one and d, so a limit of 2 must skip two bad lines to reach d. The
    // result is still oldest first.
    auto two = load_recent_receipts_bounded(dir.path(), 2).value();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], receipt_with_len(60, 'd'));
    EXPECT_EQ(two[1], receipt_with_len(60, 'e'));
    EXPECT_TRUE(load_recent_receipts_bounded(dir.path(), 0).value().empty());
    EXPECT_EQ(load_recent_receipts_bounded(dir.path(), 100).value().size(), 5u);
}

TEST_F(ReceiptsFixture, LoadReadsAtMostTheWindowAndDropsAPartialFirstLine) {
    const std::string first = line_of(receipt_with_len(200, 'f')) + "\n";
    ASSERT_LT(base_len(), 1000u);
    const std::string last = line_of(receipt_with_len(200, 'l')) + "\n";
    std::string text = first;
    const std::string filler = line_of(receipt_with_len(1000, 'm')) + "\n";
    while (text.size() + filler.size() + last.size() <= kReceiptsReadWindow) text += filler;
    // The spaces fill the text to exactly the window. The loop stops while the text and the last
    // line still fit together, so this unsigned subtraction does not wrap.
    text += std::string(kReceiptsReadWindow - text.size() - last.size(), ' ');
    text += last;
    ASSERT_EQ(text.size(), kReceiptsReadWindow);
    write_file(log(), text);
    auto whole = load_recent_receipts_bounded(dir.path(), 100000).value();
    ASSERT_FALSE(whole.empty());
    // Finding the very first receipt also shows that the limit of 100000 cut nothing off, so the
    // window alone decides the next case.
    EXPECT_EQ(whole.front(), receipt_with_len(200, 'f'));

    // One byte more moves the start of the window to just after the "x". The window then opens
    // with what looks like a whole f receipt, but its line began earlier, so it must be dropped.
    // Exactly that one receipt is lost.
    write_file(log(), "x" + text);
    auto cut = load_recent_receipts_bounded(dir.path(), 100000).value();
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.front(), receipt_with_len(1000, 'm'));
    EXPECT_EQ(cut.size(), whole.size() - 1);
}

TEST_F(ReceiptsFixture, RewriteReplacesTheLogPrivatelyAndAtomically) {
    write_file(log(), line_of(receipt_with_len(60, 'a')) + "\n");
    // Starting from 0644 shows that the replacement gets mode 0600 and does not inherit the old
    // file's mode.
    fs::permissions(log(), fs::perms(0644), fs::perm_options::replace);
    const std::vector<TurnReceipt> kept = {receipt_with_len(70, 'k'), receipt_with_len(70, 'l')};
    ASSERT_EQ(error_of(rewrite_turn_receipts_locked(dir.path(), kept)), "ok");
    EXPECT_EQ(load_recent_receipts_bounded(dir.path(), 10).value(), kept);
    EXPECT_EQ(entry_mode_of(log()), 0600u);
    EXPECT_FALSE(has_name_containing(dir.path(), ".tmp."));

    // Rewriting with no receipts leaves an empty log in place instead of deleting it, and loading
    // that log gives an empty list without an error.
    ASSERT_EQ(error_of(rewrite_turn_receipts_locked(dir.path(), {})), "ok");
    EXPECT_EQ(fs::file_size(log()), 0u);
    EXPECT_TRUE(load_recent_receipts_bounded(dir.path(), 10).value().empty());
}

} // namespace
