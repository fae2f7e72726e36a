#pragma once
// The searchable list of one provider's model ids inside the Model & Provider window: which ids
// match the search, which row is highlighted, how each row reads, and which keys choose. It
// knows nothing of the engine: the window feeds it with update() and hears the user's choices
// through three callbacks. The list widget draws it and reports keys, clicks and typing.

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

class ModelChoiceListModel {
public:
    struct Metadata {
        std::string label;
        std::string detail;

        friend bool operator==(const Metadata&, const Metadata&) = default;
    };
    using MetadataMap = std::unordered_map<std::string, Metadata>;

    // How the table follows a refilter.
    enum class Scroll { none, restoreOrigin, revealSelection };

    struct Row {
        bool current = false;
        std::string title;
        bool emphasised = false; // the title is a label, not the id itself
        std::string tooltip;
        std::string accessibility;
        std::string subtitle; // empty: the row is one line
    };

    static constexpr int kPlainRowHeight = 30;
    static constexpr int kDetailedRowHeight = 44;
    static constexpr std::string_view kNoModels =
        "No models available. Refresh or enter an exact ID.";
    static constexpr std::string_view kNoMatches =
        "No matching models. Try another search or enter an exact ID.";

    // Set by the window: when false no choice is reported.
    bool canSwitch = false;
    std::function<void(const std::string&)> onChoose;
    std::function<void()> onCustom;
    std::function<void()> onCancel;
    // For the widget: the matches and the selection changed; it reloads and scrolls.
    std::function<void(Scroll)> onReload;
    // For the widget: the search text was changed here (emptied), not by typing.
    std::function<void()> onSearchTextChanged;

    void update(std::vector<std::string> models, std::optional<std::string> current,
                std::string context, MetadataMap metadata);
    void filter(bool preserve, bool catalogUpdate);

    // Typing in the search field.
    void setSearchText(std::string text);
    // Esc in the search field or the table; true when the search field should take focus.
    bool cancelSearch();
    // Return in the search field or the table.
    void activate();
    // Down (+1) and Up (-1) in the search field; no selection selects the first row.
    void moveSelection(int delta);
    // A click on a row; also selects it.
    void click(std::size_t row);
    // The table's own selection moved (arrow keys in the table).
    void selectRow(std::optional<std::size_t> row);
    void chooseCustom();
    void selectProbe(const std::string& id);
    // The search field set to `text` as if typed, the field showing it too.
    void searchProbe(std::string text);

    std::optional<std::string> highlighted() const;
    const std::optional<std::size_t>& selectedRow() const { return selected_; }
    const std::vector<std::string>& models() const { return models_; }
    const std::vector<std::string>& matches() const { return matches_; }
    const std::optional<std::string>& current() const { return current_; }
    const std::optional<std::string>& context() const { return context_; }
    const std::string& searchText() const { return search_; }
    std::string_view emptyText() const { return models_.empty() ? kNoModels : kNoMatches; }
    bool emptyVisible() const { return matches_.empty(); }

    int rowHeight(std::size_t row) const;
    Row row(std::size_t row) const;
    Json diagnostics() const;

private:
    void reload(Scroll scroll);
    const Metadata* metadataOf(const std::string& id) const;

    std::vector<std::string> models_;
    // Per model, its id, label and detail folded for search and joined by line feeds (a token
    // never holds white space, so it cannot match across two fields). Made on the first search
    // after an update, so a list that is never searched never folds.
    std::vector<std::string> searchTexts_;
    std::vector<std::string> matches_;
    MetadataMap metadata_;
    std::optional<std::string> current_;
    std::optional<std::string> context_;
    std::string search_;
    std::optional<std::size_t> selected_;
};

} // namespace vaveviv::core
