/*
 * Keeps the matching model ids and the highlighted row in step with the catalog and the search
 * text. update() and the search methods change the inputs, filter() rebuilds matches_ and the
 * selection from them, and reload() tells the widget how to scroll. Row numbers are indexes into
 * matches_, not models_, so they are checked against its size before use.
 */
#include "VavevivCodeCore/models/ModelChoiceListModel.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

void ModelChoiceListModel::update(std::vector<std::string> models,
                                  std::optional<std::string> current, std::string context,
                                  MetadataMap metadata) {
    // The context stands for the provider. Within the same one the search and the highlight are
    // kept; a different one, or the very first update, starts with an empty search and no kept
    // highlight.
    const bool sameProvider = context_ && *context_ == context;
    if (sameProvider && models == models_ && current == current_ && metadata == metadata_)
        return;
    models_ = std::move(models);
    current_ = std::move(current);
    context_ = std::move(context);
    metadata_ = std::move(metadata);
    // filter() notices a stale cache only by its size, so without this a new list of equal length,
    // or new labels for the same ids, would be searched through the old texts.
    searchTexts_.clear();
    if (!sameProvider && !search_.empty()) {
        search_.clear();
        if (onSearchTextChanged) onSearchTextChanged();
    }
    filter(sameProvider, sameProvider);
}

const ModelChoiceListModel::Metadata* ModelChoiceListModel::metadataOf(
    const std::string& id) const {
    const auto found = metadata_.find(id);
    return found == metadata_.end() ? nullptr : &found->second;
}

void ModelChoiceListModel::filter(bool preserve, bool catalogUpdate) {
    // Read before matches_ is rebuilt: the selection is an index into the old matches, and only
    // the id can be looked up in the new ones.
    const auto kept = preserve ? highlighted() : std::nullopt;
    const auto tokens = searchTerms(search_);
    matches_.clear();
    if (tokens.empty()) {
        matches_ = models_;
    } else {
        if (searchTexts_.size() != models_.size()) {
            searchTexts_.clear();
            searchTexts_.reserve(models_.size());
            for (const auto& id : models_) {
                const auto* meta = metadataOf(id);
                searchTexts_.push_back(
                    meta ? foldedForSearch(id + "\n" + meta->label + "\n" + meta->detail)
                         : foldedForSearch(id));
            }
        }
        for (std::size_t i = 0; i < models_.size(); ++i)
            if (containsEveryTerm(searchTexts_[i], tokens)) matches_.push_back(models_[i]);
    }

    selected_.reset();
    if (matches_.empty()) {
        reload(catalogUpdate ? Scroll::restoreOrigin : Scroll::none);
        return;
    }
    const auto at = kept ? std::ranges::find(matches_, *kept) : matches_.end();
    if (at != matches_.end()) {
        selected_ = static_cast<std::size_t>(at - matches_.begin());
        reload(catalogUpdate ? Scroll::restoreOrigin : Scroll::revealSelection);
    } else if (kept) {
        // The highlighted id is gone. After a catalog update nothing is selected, so activate()
        // does nothing until a row is picked; after a search change the first match takes the
        // highlight.
        if (catalogUpdate) {
            reload(Scroll::restoreOrigin);
        } else {
            selected_ = 0;
            reload(Scroll::revealSelection);
        }
    } else {
        selected_ = 0;
        reload(catalogUpdate ? Scroll::restoreOrigin : Scroll::revealSelection);
    }
}

void ModelChoiceListModel::reload(Scroll scroll) {
    if (onReload) onReload(scroll);
}

void ModelChoiceListModel::setSearchText(std::string text) {
    search_ = std::move(text);
    filter(true, false);
}

bool ModelChoiceListModel::cancelSearch() {
    if (!search_.empty()) {
        search_.clear();
        if (onSearchTextChanged) onSearchTextChanged();
        filter(true, false);
        return true;
    }
    if (onCancel) onCancel();
    return false;
}

void ModelChoiceListModel::activate() {
    if (!canSwitch) return;
    if (const auto id = highlighted(); id && onChoose) onChoose(*id);
}

void ModelChoiceListModel::moveSelection(int delta) {
    if (matches_.empty()) return;
    const auto last = static_cast<long>(matches_.size()) - 1;
    long next = 0;
    // The highlight stops at the ends instead of wrapping: with three matches and row 2 selected,
    // +1 gives clamp(3, 0, 2) = 2.
    if (selected_ && *selected_ < matches_.size())
        next = std::clamp(static_cast<long>(*selected_) + delta, 0L, last);
    selected_ = static_cast<std::size_t>(next);
    reload(Scroll::revealSelection);
}

void ModelChoiceListModel::click(std::size_t row) {
    if (row >= matches_.size()) return;
    selected_ = row;
    if (canSwitch && onChoose) onChoose(matches_[row]);
}

void ModelChoiceListModel::selectRow(std::optional<std::size_t> row) {
    // A row outside the matches clears the selection. No reload is reported, since the change came
    // from the table itself.
    selected_ = row && *row < matches_.size() ? row : std::nullopt;
}

void ModelChoiceListModel::chooseCustom() {
    if (onCustom) onCustom();
}

void ModelChoiceListModel::selectProbe(const std::string& id) {
    // Only the present matches are searched, so an id hidden by the search text is ignored. The
    // choice then goes through activate() and still depends on canSwitch.
    const auto at = std::ranges::find(matches_, id);
    if (at == matches_.end()) return;
    selected_ = static_cast<std::size_t>(at - matches_.begin());
    reload(Scroll::revealSelection);
    activate();
}

void ModelChoiceListModel::searchProbe(std::string text) {
    search_ = std::move(text);
    if (onSearchTextChanged) onSearchTextChanged();
    filter(true, false);
}

std::optional<std::string> ModelChoiceListModel::highlighted() const {
    if (!selected_ || *selected_ >= matches_.size()) return std::nullopt;
    return matches_[*selected_];
}

int ModelChoiceListModel::rowHeight(std::size_t row) const {
    if (row >= matches_.size()) return kPlainRowHeight;
    const auto& id = matches_[row];
    const auto* meta = metadataOf(id);
    // The same condition gives row() a subtitle, so the two must change together or a second line
    // would not fit its row.
    if (meta && (!meta->detail.empty() || (!meta->label.empty() && meta->label != id)))
        return kDetailedRowHeight;
    return kPlainRowHeight;
}

ModelChoiceListModel::Row ModelChoiceListModel::row(std::size_t index) const {
    Row out;
    if (index >= matches_.size()) return out;
    const auto& id = matches_[index];
    const auto* meta = metadataOf(id);
    out.current = current_ && *current_ == id;
    out.title = meta && !meta->label.empty() ? meta->label : id;
    const std::string detail = meta ? meta->detail : std::string();
    out.emphasised = out.title != id;
    out.tooltip = detail.empty() ? id : id + "\n" + detail;
    out.accessibility = out.current ? out.title + ", current model" : out.title;
    if (out.emphasised || !detail.empty()) {
        std::vector<std::string> parts;
        if (out.emphasised) parts.push_back(id);
        if (!detail.empty()) parts.push_back(detail);
        // Id "a/b" with label "B" and detail "fast" gives title "B" and subtitle "a/b · fast";
        // without the label the title is the id and the subtitle just "fast".
        out.subtitle = parts.size() == 2 ? parts[0] + " · " + parts[1] : parts[0];
    }
    return out;
}

Json ModelChoiceListModel::diagnostics() const {
    return Json{{"query", search_},
                {"matches", matches_},
                {"highlighted", highlighted().value_or("")},
                {"current", current_.value_or("")},
                {"empty", emptyVisible()}};
}

} // namespace vaveviv::core
