// ctest-labels: s21
// The model list of the Model & Provider window: search, highlight, scroll intent and choices.
#include <gtest/gtest.h>

#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"

namespace {

using vaveviv::core::ModelChoiceListModel;
using Scroll = ModelChoiceListModel::Scroll;

// Drives the model list without a window: callbacks record the chosen ids, reloads, cancels and
// custom requests, and the tests compare these records with the state of the list. Models come in
// through update, the search text narrows them to matches, and the highlight moves within those
// until activate or click reports a choice.
struct ListFixture : ::testing::Test {
    ModelChoiceListModel list;
    std::vector<std::string> chosen;
    std::vector<Scroll> reloads;
    int cancels = 0, customs = 0;

    void SetUp() override {
        // Choices are dropped while this is false, so tests that expect a choice depend on it.
        list.canSwitch = true;
        list.onChoose = [this](const std::string& id) { chosen.push_back(id); };
        list.onCancel = [this] { ++cancels; };
        list.onCustom = [this] { ++customs; };
        list.onReload = [this](Scroll scroll) { reloads.push_back(scroll); };
    }
    // Calling this twice with one context is an identical update; another context stands for
    // another provider. gpt-6-luna is the current model and has no details, which gives the tests
    // a plain row beside labelled ones.
    void fill(const std::string& context = "openai") {
        list.update({"gpt-6-luna", "gpt-6-luna-pro", "o9-mini", "cafe-model"}, "gpt-6-luna",
                    context,
                    {{"gpt-6-luna-pro", {"Luna Pro", "Deep reasoning flagship"}},
                     {"o9-mini", {"O9 Mini", "Small and fast"}},
                     {"cafe-model", {"Café Crème", ""}}});
    }
};

TEST_F(ListFixture, EveryWordMustBeFoundButMayBeInDifferentFields) {
    fill();
    const struct {
        const char* query;
        std::vector<std::string> matches;
    } cases[] = {
        {"", {"gpt-6-luna", "gpt-6-luna-pro", "o9-mini", "cafe-model"}},
        {"luna deep", {"gpt-6-luna-pro"}}, // id and detail
        {"pro flagship", {"gpt-6-luna-pro"}}, // label and detail
        {"luna small", {}},
        {"  mini   fast ", {"o9-mini"}},
        {"CRÈME", {"cafe-model"}}, // case and accents ignored on both sides
        {"creme cafe", {"cafe-model"}},
        {"LUNA", {"gpt-6-luna", "gpt-6-luna-pro"}},
    };
    for (const auto& c : cases) {
        list.setSearchText(c.query);
        EXPECT_EQ(list.matches(), c.matches) << "query '" << c.query << "'";
        EXPECT_EQ(list.emptyVisible(), c.matches.empty()) << c.query;
    }
    list.setSearchText("zzz");
    EXPECT_EQ(list.emptyText(), ModelChoiceListModel::kNoMatches);
    // The search "zzz" was not cleared by the test, yet an empty model list takes precedence over
    // the text for a search without matches.
    list.update({}, std::nullopt, "openai", {});
    EXPECT_EQ(list.emptyText(), ModelChoiceListModel::kNoModels);
}

TEST_F(ListFixture, IdenticalUpdateKeepsSelectionAndScrollAndNewModelsKeepTheHighlight) {
    fill();
    list.moveSelection(+1);
    list.moveSelection(+1);
    ASSERT_EQ(list.highlighted(), "o9-mini");
    // Drops the reloads caused by the setup, so that an entry afterwards can come only from the
    // second fill.
    reloads.clear();
    fill();
    EXPECT_TRUE(reloads.empty()); // nothing reloaded, nothing scrolled
    EXPECT_EQ(list.highlighted(), "o9-mini");

    // The highlight follows the id, not the row: o9-mini moves from row 2 to row 1 and stays
    // selected.
    list.update({"a-new", "o9-mini"}, "gpt-6-luna", "openai", {});
    EXPECT_EQ(list.highlighted(), "o9-mini");
    EXPECT_EQ(reloads.back(), Scroll::restoreOrigin);

    list.update({"a-new", "b-new"}, "gpt-6-luna", "openai", {});
    EXPECT_EQ(list.highlighted(), std::nullopt); // gone: nothing selected, origin kept
    EXPECT_EQ(reloads.back(), Scroll::restoreOrigin);
}

TEST_F(ListFixture, AnotherProviderEmptiesTheSearchAndSelectsTheFirstRow) {
    fill();
    list.setSearchText("mini");
    int searchEdits = 0;
    // Set after the search was typed, so the count covers just the provider change.
    list.onSearchTextChanged = [&] { ++searchEdits; };
    // The models are the same as before; the changed context alone causes the reset.
    fill("openrouter");
    EXPECT_EQ(list.searchText(), "");
    EXPECT_EQ(searchEdits, 1);
    EXPECT_EQ(list.highlighted(), "gpt-6-luna");
    EXPECT_EQ(reloads.back(), Scroll::revealSelection);
}

TEST_F(ListFixture, TheProbesSearchFiltersAndShowsItsTextInTheField) {
    fill();
    std::vector<std::string> shown;
    // Reads the text at the moment of the call, which shows that it is already in place when the
    // field is told to refresh.
    list.onSearchTextChanged = [&] { shown.push_back(list.searchText()); };
    list.searchProbe("mini");
    EXPECT_EQ(shown, std::vector<std::string>{"mini"}) << "the field shows the text first";
    EXPECT_EQ(list.matches(), std::vector<std::string>{"o9-mini"});
    EXPECT_TRUE(chosen.empty()) << "searching chooses nothing";
}

TEST_F(ListFixture, EscClearsTheSearchFirstAndReportsCancelSecond) {
    fill();
    list.setSearchText("mini");
    // True means the key was used up by clearing the text. With nothing left to clear, the next
    // call returns false and reports the cancel.
    EXPECT_TRUE(list.cancelSearch());
    EXPECT_EQ(list.searchText(), "");
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(list.cancelSearch());
    EXPECT_EQ(cancels, 1);
}

TEST_F(ListFixture, ChoicesAreReportedOnlyWhileSwitchingIsAllowed) {
    fill();
    list.canSwitch = false;
    list.activate();
    list.click(1);
    list.selectProbe("o9-mini");
    EXPECT_TRUE(chosen.empty());

    list.canSwitch = true;
    list.click(1);
    // The probe chooses o9-mini and leaves the highlight on its row 2, so one step up reaches row
    // 1 and activate reports gpt-6-luna-pro again. The unknown id and row 99 add nothing, which
    // leaves three choices.
    list.selectProbe("o9-mini");
    list.moveSelection(-1);
    list.activate();
    list.selectProbe("not-listed");
    list.click(99);
    EXPECT_EQ(chosen, (std::vector<std::string>{"gpt-6-luna-pro", "o9-mini", "gpt-6-luna-pro"}));
    list.chooseCustom();
    EXPECT_EQ(customs, 1);
}

TEST_F(ListFixture, ArrowsClampAndStartAtTheFirstRow) {
    fill();
    list.selectRow(std::nullopt);
    // Without a selection even the up arrow lands on row 0.
    list.moveSelection(-1);
    EXPECT_EQ(list.selectedRow(), 0u);
    // Six steps from row 0 would lead to row 6; the highlight stops at row 3, the last of four.
    for (int i = 0; i < 6; ++i) list.moveSelection(+1);
    EXPECT_EQ(list.selectedRow(), 3u);
    list.setSearchText("luna");
    // The highlight no longer matches: typing selects the first row.
    EXPECT_EQ(list.highlighted(), "gpt-6-luna");
}

TEST_F(ListFixture, RowsReadTheirLabelDetailAndCheckmark) {
    fill();
    const auto plain = list.row(0);
    EXPECT_TRUE(plain.current);
    EXPECT_EQ(plain.title, "gpt-6-luna");
    EXPECT_FALSE(plain.emphasised);
    EXPECT_EQ(plain.subtitle, "");
    EXPECT_EQ(plain.accessibility, "gpt-6-luna, current model");
    // A row without a second line is 30 high, one with a subtitle 44.
    EXPECT_EQ(list.rowHeight(0), 30);

    const auto labelled = list.row(1);
    EXPECT_EQ(labelled.title, "Luna Pro");
    EXPECT_TRUE(labelled.emphasised);
    EXPECT_EQ(labelled.subtitle, "gpt-6-luna-pro · Deep reasoning flagship");
    EXPECT_EQ(labelled.tooltip, "gpt-6-luna-pro\nDeep reasoning flagship");
    EXPECT_EQ(list.rowHeight(1), 44);
    // This model has a label but an empty detail, so the subtitle is the id without a separator.
    EXPECT_EQ(list.row(3).subtitle, "cafe-model");
    // A row outside the list gets the plain height.
    EXPECT_EQ(list.rowHeight(99), 30);

    const auto diagnostics = list.diagnostics();
    EXPECT_EQ(diagnostics["current"], "gpt-6-luna");
    EXPECT_EQ(diagnostics["highlighted"], "gpt-6-luna");
    EXPECT_EQ(diagnostics["empty"], false);
}

} // namespace
