/*
 * Turns the composer draft of one workspace folder into a JSON file and back. The constructor
 * derives the file's path from the normalized folder, and load and save both work from it. Loading
 * reads the file under a size limit, checks the type of each known field while decoding, then
 * checks the version, the workspace and the submission. Saving drops what is empty, applies the
 * same size limit and submission check, and hands the finished bytes to the store file writer.
 * Failures are returned as values whose message the user can read.
 */
#include "VavevivCodeCore/drafts/WorkspaceDraftStore.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/WorkspaceStoreFile.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kDraftsFolder = "VAVEVIV-VEZE/Drafts";

WorkspaceDraftError draftSystemError(std::string message) {
    return {WorkspaceDraftError::Kind::system, std::move(message)};
}

// Reads errno itself, so call it straight after the failing system call, before another call can
// overwrite the value.
WorkspaceDraftError errnoError(std::string_view what) {
    return draftSystemError(std::string(what) + ": " + std::strerror(errno) + ".");
}

WorkspaceDraftError decodeError(std::string_view detail) {
    return draftSystemError("The saved draft could not be read: " + std::string(detail) + ".");
}

// A key whose value is null counts as absent.
const Json* present(const Json& object, std::string_view key) {
    const auto* member = jsonMember(object, key);
    return member && !member->is_null() ? member : nullptr;
}

// Tells two failures apart: an absent or null member "is missing", while a number or a list "is
// not text". An empty string passes. The text is copied out, so the result does not depend on the
// parsed tree.
DraftResult<std::string> requiredText(const Json& object, std::string_view key) {
    const auto* member = present(object, key);
    if (!member) return std::unexpected(decodeError("\"" + std::string(key) + "\" is missing"));
    if (!member->is_string())
        return std::unexpected(decodeError("\"" + std::string(key) + "\" is not text"));
    return member->get<std::string>();
}

// Checks shape only: required keys and the types of known keys. Unknown keys are ignored, and a
// version of 7 or a foreign workspace still decodes; load decides whether such a draft is
// acceptable.
DraftResult<WorkspaceDraft> decode(const std::string& bytes) {
    Json root;
    try {
        // The parser throws on malformed input, and an empty file counts as malformed. The
        // exception is turned into an error value here.
        root = Json::parse(bytes);
    } catch (const Json::exception& error) {
        return std::unexpected(decodeError(error.what()));
    }
    // A bare number or an array is valid JSON too, but has no keys to look up.
    if (!root.is_object()) return std::unexpected(decodeError("it is not a JSON object"));
    WorkspaceDraft draft;
    const auto* version = present(root, "version");
    if (!version) return std::unexpected(decodeError("\"version\" is missing"));
    const auto number = jsonInteger(version);
    if (!number) return std::unexpected(decodeError("\"version\" is not an integer"));
    draft.version = *number;
    auto workspace = requiredText(root, "workspace");
    if (!workspace) return std::unexpected(workspace.error());
    draft.workspace = std::move(*workspace);
    auto text = requiredText(root, "text");
    if (!text) return std::unexpected(text.error());
    draft.text = std::move(*text);

    // From here on the members are optional. An absent one leaves its field unset, but one of the
    // wrong type fails the whole draft instead of being dropped without notice.
    if (const auto* submission = present(root, "submission")) {
        if (!submission->is_object())
            return std::unexpected(decodeError("\"submission\" is not an object"));
        WorkspaceDraftSubmission record;
        auto id = requiredText(*submission, "id");
        if (!id) return std::unexpected(id.error());
        auto sent = requiredText(*submission, "text");
        if (!sent) return std::unexpected(sent.error());
        record.id = std::move(*id);
        record.text = std::move(*sent);
        // Absent, false and true stay three different states: the field is left unset when the key
        // is absent, and encode writes it only when it is set.
        if (const auto* preserves = present(*submission, "preservesDraft")) {
            if (!preserves->is_boolean())
                return std::unexpected(decodeError("\"preservesDraft\" is not a Boolean"));
            record.preservesDraft = preserves->get<bool>();
        }
        draft.submission = std::move(record);
    }
    if (const auto* conversation = present(root, "conversation")) {
        if (!conversation->is_string())
            return std::unexpected(decodeError("\"conversation\" is not text"));
        draft.conversation = conversation->get<std::string>();
    }
    if (const auto* conversations = present(root, "conversations")) {
        if (!conversations->is_object())
            return std::unexpected(decodeError("\"conversations\" is not an object"));
        // An empty object gives a map that is set but empty, unlike an absent key, which leaves
        // the field unset.
        std::map<std::string, std::string> map;
        for (const auto& [key, value] : conversations->items()) {
            if (!value.is_string())
                return std::unexpected(decodeError("a conversation draft is not text"));
            map[key] = value.get<std::string>();
        }
        draft.conversations = std::move(map);
    }
    if (const auto* attachments = present(root, "attachments")) {
        auto list = jsonTextList(attachments);
        if (!list) return std::unexpected(decodeError("\"attachments\" is not a list of texts"));
        draft.attachments = std::move(*list);
    }
    if (const auto* shown = present(root, "shownRuns")) {
        auto list = jsonTextList(shown);
        if (!list) return std::unexpected(decodeError("\"shownRuns\" is not a list of texts"));
        draft.shownRuns = std::move(*list);
    }
    return draft;
}

Json encode(const WorkspaceDraft& draft) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array. Text is not checked for UTF-8 here; that shows when save serialises the result.
    Json root = {{"version", draft.version}, {"workspace", draft.workspace}, {"text", draft.text}};
    if (draft.submission) {
        Json submission = {{"id", draft.submission->id}, {"text", draft.submission->text}};
        if (draft.submission->preservesDraft)
            submission["preservesDraft"] = *draft.submission->preservesDraft;
        root["submission"] = std::move(submission);
    }
    if (draft.conversation) root["conversation"] = *draft.conversation;
    // Written even without entries, so a saved draft reads back with its conversations set. Empty
    // attachments and shown runs are left out instead and read back as unset.
    root["conversations"] = Json::object();
    if (draft.conversations)
        for (const auto& [key, value] : *draft.conversations) root["conversations"][key] = value;
    if (draft.attachments && !draft.attachments->empty()) root["attachments"] = *draft.attachments;
    if (draft.shownRuns && !draft.shownRuns->empty()) root["shownRuns"] = *draft.shownRuns;
    return root;
}

} // namespace

WorkspaceDraftError WorkspaceDraftError::invalid() {
    return {Kind::invalid, "The saved draft is invalid or belongs to another workspace."};
}

WorkspaceDraftError WorkspaceDraftError::tooLarge() {
    return {Kind::tooLarge,
            "The draft exceeds the 1 MB local recovery limit. Copy it to a file, then shorten it."};
}

std::string WorkspaceDraftStore::defaultRoot(const Environment& environment) {
    return applicationSupportFolder(environment) + "/" + std::string(kDraftsFolder);
}

// The file path is built from the two members before it, so the header must keep declaring
// workspace_, root_ and file_ in this order. Hashing gives a name of fixed length without slashes,
// however long the folder's path is.
WorkspaceDraftStore::WorkspaceDraftStore(const std::string& folder, std::string root)
    : workspace_(normalizedFolderPath(folder)), root_(std::move(root)),
      file_(root_ + "/" + sha256Hex(workspace_) + ".json") {}

// The id is measured in bytes and the text in UTF-16 units. A character outside the basic plane
// takes four UTF-8 bytes but two units, so 32,768 of them just fit.
bool WorkspaceDraftStore::validSubmission(const WorkspaceDraftSubmission& submission) {
    const auto units = utf16Length(submission.text);
    return !submission.id.empty() && submission.id.size() <= kMaxSubmissionIdBytes && units >= 1 &&
           units <= kMaxSubmissionTextUnits;
}

DraftResult<std::optional<WorkspaceDraft>> WorkspaceDraftStore::load() const {
    // A folder whose path is not UTF-8 cannot be named in the file, so it never has a draft.
    if (!isValidUtf8(workspace_)) return std::optional<WorkspaceDraft>();
    using Outcome = StoreFileRead::Outcome;
    auto file = readStoreFile(file_, kLimitBytes);
    // A missing file is a success without a draft. The other outcomes are errors, except a
    // completed read, which goes on to decoding.
    switch (file.outcome) {
    case Outcome::missing: return std::optional<WorkspaceDraft>();
    case Outcome::refused: return std::unexpected(WorkspaceDraftError::invalid());
    case Outcome::overLimit: return std::unexpected(WorkspaceDraftError::tooLarge());
    case Outcome::failed:
        return std::unexpected(draftSystemError("The saved draft could not be read. " + file.error));
    case Outcome::read: break;
    }
    auto draft = decode(file.bytes);
    if (!draft) return std::unexpected(draft.error());
    // The hash in the name finds the file, but the workspace written inside must match as well, so
    // a file copied under another folder's name is refused. Version 1 is still read, and the next
    // save writes version 2.
    if ((draft->version != 1 && draft->version != 2) || draft->workspace != workspace_ ||
        (draft->submission && !validSubmission(*draft->submission)))
        return std::unexpected(WorkspaceDraftError::invalid());
    return std::optional<WorkspaceDraft>(std::move(*draft));
}

// Each call replaces the whole draft, so the caller must pass every part it wants to keep.
DraftResult<void> WorkspaceDraftStore::save(
    const std::string& text, const std::optional<WorkspaceDraftSubmission>& submission,
    const std::optional<std::string>& conversation,
    const std::map<std::string, std::string>& conversations,
    const std::vector<std::string>& attachments, const std::vector<std::string>& shownRuns) {
    // Drafts without text are dropped: {"a": "", "b": "hi"} keeps only "b", and a map of nothing
    // but empty texts does not count as content.
    std::map<std::string, std::string> kept;
    for (const auto& [key, value] : conversations)
        if (!value.empty()) kept.emplace(key, value);
    // A file that is already gone counts as removed, so clearing twice succeeds. This comes before
    // the checks below, so they cannot stop an empty draft from being cleared.
    if (text.empty() && !submission && kept.empty() && attachments.empty() && shownRuns.empty()) {
        // The current conversation alone does not keep the file.
        if (::unlink(file_.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(errnoError("The draft could not be removed"));
        return {};
    }
    // Encoding never shortens the text, so an oversized one can be refused before that work.
    // Exactly 1,048,576 bytes pass here but fail after encoding, which adds quotes and keys.
    if (text.size() > kLimitBytes) return std::unexpected(WorkspaceDraftError::tooLarge());
    // The path has to be written into the JSON. Where load reports no draft for such a folder,
    // save fails, so the caller learns that nothing was stored.
    if (!isValidUtf8(workspace_)) return std::unexpected(WorkspaceDraftError::invalid());
    if (submission && !validSubmission(*submission))
        return std::unexpected(WorkspaceDraftError::invalid());

    WorkspaceDraft draft;
    draft.workspace = workspace_;
    draft.text = text;
    draft.submission = submission;
    draft.conversation = conversation;
    draft.conversations = std::move(kept);
    if (!attachments.empty()) draft.attachments = attachments;
    if (!shownRuns.empty()) draft.shownRuns = shownRuns;
    // Encoding comes before any write, so text that cannot be encoded leaves the earlier file as
    // it was.
    const auto bytes = compactJson(encode(draft));
    if (!bytes)
        return std::unexpected(draftSystemError("The draft could not be encoded: it holds text that "
                                           "is not UTF-8."));
    // The text usually stands in the file twice, so this limit binds before the text's own.
    if (bytes->size() > kLimitBytes) return std::unexpected(WorkspaceDraftError::tooLarge());

    // A send waits for this save, so the submission it names must survive a crash: the file is
    // synchronised before it replaces the old one and the folder after.
    AtomicWriteOptions options{".draft-", true, renameForTesting};
    if (auto written = writeStoreFile(root_, file_, *bytes, options, "drafts", "draft"); !written)
        return std::unexpected(written.error().invalid ? WorkspaceDraftError::invalid()
                                                       : draftSystemError(written.error().message));
    return {};
}

} // namespace vaveviv::core
