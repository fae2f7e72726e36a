/*
 * Keeps the reading positions of one workspace in a JSON file named after the SHA-256 of the
 * workspace's path. load reads the file within a size limit, decodes it by type, then checks
 * version, workspace, ranges and duplicate keys; a single bad entry makes the whole file fail.
 * save begins with load, so it reports an unreadable file and leaves it alone. It then replaces
 * the entry with the same key, sorts newest first, drops the oldest entries until count and size
 * fit, and writes the file atomically. Nothing is cached between calls.
 */
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/WorkspaceStoreFile.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kViewportsFolder = "VAVEVIV-VEZE/Viewports";
// load accepts this version alone, and save calls load first. Raising the number therefore makes
// existing files fail for both until they are converted or removed.
constexpr std::int64_t kArchiveVersion = 1;

using Viewport = WorkspaceViewport;

WorkspaceViewportError viewportSystemError(std::string message) {
    return {WorkspaceViewportError::Kind::system, std::move(message)};
}

// Adds the opening words and the full stop, so `detail` is a fragment such as "it is not a JSON
// object".
WorkspaceViewportError viewportDecodeError(std::string_view detail) {
    return viewportSystemError("The saved viewport could not be read: " + std::string(detail) + ".");
}

// Both bounds are allowed; NaN and the infinities fail.
bool finiteWithin(double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
}

// Accepts only a relative path without a ".." component, so a stored path cannot climb out of the
// workspace by its text. Only whole components are compared: "a/../b" fails while "a..b/c" passes.
bool validPath(std::string_view path) {
    if (path.empty() || path.size() > Viewport::kMaxPathBytes || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        // The last component has no slash after it, so min turns npos into the path's length. For
        // "docs/.." the second pass starts at 5, ends at 7 and finds the "..".
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

template <typename T> using Decoded = std::expected<T, WorkspaceViewportError>;

// The pointer leads into `object` and is valid only as long as that object lives and is not
// changed.
Decoded<const Json*> required(const Json& object, std::string_view key) {
    const auto* member = jsonMember(object, key);
    if (!member) return std::unexpected(viewportDecodeError("\"" + std::string(key) + "\" is missing"));
    return member;
}

// This reader and the two below report a missing member and one of the wrong type in different
// words. They check the type alone; ranges are left to isValid.
Decoded<std::string> requiredViewportText(const Json& object, std::string_view key) {
    auto member = required(object, key);
    if (!member) return std::unexpected(member.error());
    if (const auto* text = jsonText(*member)) return *text;
    return std::unexpected(viewportDecodeError("\"" + std::string(key) + "\" is not text"));
}

Decoded<std::int64_t> requiredInteger(const Json& object, std::string_view key) {
    auto member = required(object, key);
    if (!member) return std::unexpected(member.error());
    if (const auto value = jsonInteger(*member)) return *value;
    return std::unexpected(viewportDecodeError("\"" + std::string(key) + "\" is not an integer"));
}

Decoded<double> requiredNumber(const Json& object, std::string_view key) {
    auto member = required(object, key);
    if (!member) return std::unexpected(member.error());
    if (const auto value = jsonNumber(*member)) return *value;
    return std::unexpected(viewportDecodeError("\"" + std::string(key) + "\" is not a number"));
}

// Turns one entry into a viewport, or returns the error of the first member that fails. Each
// member is required, since a default would pass off a damaged entry as a real position. Keys not
// read here are ignored. The result may still be out of range until load calls isValid on it.
Decoded<Viewport> decodeViewport(const Json& entry) {
    if (!entry.is_object()) return std::unexpected(viewportDecodeError("an entry is not an object"));
    Viewport v;
// The field's name is also its JSON key, so renaming a member of the struct changes what is looked
// up in existing files. encodeViewport spells the same keys as text and must stay in step.
#define DZ_VIEWPORT_FIELD(field, reader)                                                           \
    {                                                                                              \
        auto value = reader(entry, #field);                                                        \
        if (!value) return std::unexpected(value.error());                                         \
        v.field = std::move(*value);                                                               \
    }
    DZ_VIEWPORT_FIELD(branch, requiredViewportText)
    DZ_VIEWPORT_FIELD(path, requiredViewportText)
    auto kindText = requiredViewportText(entry, "kind");
    if (!kindText) return std::unexpected(kindText.error());
    const auto kind = Viewport::kindFromText(*kindText);
    // An unknown kind fails rather than falling back to code, because the kind is part of the
    // entry's key.
    if (!kind) return std::unexpected(viewportDecodeError("\"kind\" is not code, csv, pdf or image"));
    v.kind = *kind;
    DZ_VIEWPORT_FIELD(pageOffset, requiredInteger)
    DZ_VIEWPORT_FIELD(selectionLocation, requiredInteger)
    DZ_VIEWPORT_FIELD(selectionLength, requiredInteger)
    DZ_VIEWPORT_FIELD(scrollX, requiredNumber)
    DZ_VIEWPORT_FIELD(scrollY, requiredNumber)
    DZ_VIEWPORT_FIELD(zoom, requiredNumber)
    DZ_VIEWPORT_FIELD(pdfPage, requiredInteger)
    DZ_VIEWPORT_FIELD(updatedAt, requiredNumber)
#undef DZ_VIEWPORT_FIELD
    auto trail = required(entry, "pageTrail");
    if (!trail) return std::unexpected(trail.error());
    const auto* list = jsonArray(*trail);
    if (!list) return std::unexpected(viewportDecodeError("\"pageTrail\" is not a list"));
    for (const auto& offset : *list) {
        const auto value = jsonInteger(&offset);
        if (!value) return std::unexpected(viewportDecodeError("\"pageTrail\" holds a non-integer"));
        v.pageTrail.push_back(*value);
    }
    return v;
}

// The file's contents after decoding but before load has compared the version and the workspace or
// checked the entries.
struct Archive {
    std::int64_t version = 0;
    std::string workspace;
    std::vector<Viewport> entries;
};

Decoded<Archive> decodeArchive(const std::string& bytes) {
    Json root;
    // The parser reports malformed text by throwing; it is turned into a returned error here, like
    // the other failures of this store.
    try {
        root = Json::parse(bytes);
    } catch (const Json::exception& error) {
        return std::unexpected(viewportDecodeError(error.what()));
    }
    if (!root.is_object()) return std::unexpected(viewportDecodeError("it is not a JSON object"));
    Archive archive;
    auto version = requiredInteger(root, "version");
    if (!version) return std::unexpected(version.error());
    archive.version = *version;
    auto workspace = requiredViewportText(root, "workspace");
    if (!workspace) return std::unexpected(workspace.error());
    archive.workspace = std::move(*workspace);
    auto entries = required(root, "entries");
    if (!entries) return std::unexpected(entries.error());
    const auto* list = jsonArray(*entries);
    if (!list) return std::unexpected(viewportDecodeError("\"entries\" is not a list"));
    // The first entry that cannot be decoded ends the whole decode; the good ones before it are
    // not returned.
    for (const auto& entry : *list) {
        auto viewport = decodeViewport(entry);
        if (!viewport) return std::unexpected(viewport.error());
        archive.entries.push_back(std::move(*viewport));
    }
    return archive;
}

// -0 is stored as 0.
double positiveZero(double value) { return value == 0 ? 0.0 : value; }

// Writes each member that decodeViewport requires. Leaving one out would make the next load fail
// for the whole file, and so the next save as well.
Json encodeViewport(const Viewport& v) {
    return Json{{"branch", v.branch},
                {"path", v.path},
                {"kind", std::string(Viewport::kindText(v.kind))},
                {"pageOffset", v.pageOffset},
                {"pageTrail", v.pageTrail},
                {"selectionLocation", v.selectionLocation},
                {"selectionLength", v.selectionLength},
                {"scrollX", positiveZero(v.scrollX)},
                {"scrollY", positiveZero(v.scrollY)},
                {"zoom", v.zoom},
                {"pdfPage", v.pdfPage},
                {"updatedAt", v.updatedAt}};
}

// The result is optional because the text may not be producible; save treats an empty one as an
// invalid viewport. Entries are written in the order given, which save has made newest first.
std::optional<std::string> encodeArchive(const std::string& workspace,
                                         const std::vector<Viewport>& entries) {
    Json list = Json::array();
    for (const auto& entry : entries) list.push_back(encodeViewport(entry));
    return compactJson(
        Json{{"version", kArchiveVersion}, {"workspace", workspace}, {"entries", std::move(list)}});
}

} // namespace

WorkspaceViewportError WorkspaceViewportError::invalid() {
    return {Kind::invalid, "The saved viewport is invalid or belongs to another workspace."};
}

// --- WorkspaceViewport ------------------------------------------------------------------------

Viewport Viewport::make(std::string branch, std::string path, Kind kind, double now,
                        std::int64_t pageOffset, std::vector<std::int64_t> pageTrail) {
    // Selection, scroll position, zoom and PDF page keep the struct's own defaults. Nothing is
    // checked here; save refuses the viewport later if a value is out of range.
    Viewport v;
    v.branch = std::move(branch);
    v.path = std::move(path);
    v.kind = kind;
    v.pageOffset = pageOffset;
    v.pageTrail = std::move(pageTrail);
    v.updatedAt = now;
    return v;
}

Viewport::Kind Viewport::kindForPath(std::string_view path) {
    const auto slash = path.rfind('/');
    // Only the last component is searched for a dot, so "v1.2/README" is code and not a file with
    // the extension "2/README".
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return Kind::code;
    // The text after the last dot decides, in any letter case: "scan.old.PDF" is a pdf.
    const auto extension = lowercased(name.substr(dot + 1));
    if (extension == "pdf") return Kind::pdf;
    static const std::set<std::string, std::less<>> images = {"png",  "jpg",  "jpeg", "gif", "tif",
                                                              "tiff", "heic", "webp", "bmp"};
    if (images.contains(extension)) return Kind::image;
    if (extension == "csv") return Kind::csv;
    return Kind::code;
}

// These words are stored in the file and form part of key(), so changing one makes entries saved
// under the old word undecodable.
std::string_view Viewport::kindText(Kind kind) {
    switch (kind) {
    case Kind::code: return "code";
    case Kind::csv: return "csv";
    case Kind::pdf: return "pdf";
    case Kind::image: return "image";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "code";
}

std::optional<Viewport::Kind> Viewport::kindFromText(std::string_view text) {
    // A new kind must be added to this list too. Otherwise it would be written by kindText and
    // then refused when the file is read back.
    for (const auto kind : {Kind::code, Kind::csv, Kind::pdf, Kind::image})
        if (kindText(kind) == text) return kind;
    return std::nullopt;
}

// The one check of ranges, used by save before writing and by load after decoding, so both accept
// the same entries. Tightening a limit here can make files that are already saved invalid as a
// whole. The limits on branch and path count bytes, not characters.
bool Viewport::isValid() const {
    if (branch.empty() || branch.size() > kMaxBranchBytes || !isValidUtf8(branch)) return false;
    if (!validPath(path) || !isValidUtf8(path)) return false;
    if (pageOffset < 0 || pageOffset > kMaxPageOffset) return false;
    if (pageTrail.size() > kMaxPageTrail) return false;
    // The trail must rise strictly and stay below the current offset. With pageOffset 800, {0,
    // 400} is valid, while {400, 400} and {0, 800} are not; with pageOffset 0 the trail must be
    // empty.
    for (std::size_t i = 0; i < pageTrail.size(); ++i) {
        if (pageTrail[i] < 0 || pageTrail[i] >= pageOffset) return false;
        if (i > 0 && pageTrail[i] <= pageTrail[i - 1]) return false;
    }
    if (selectionLocation < 0 || selectionLocation > kMaxSelection) return false;
    if (selectionLength < 0 || selectionLength > kMaxSelection) return false;
    if (!finiteWithin(scrollX, 0, kMaxScroll) || !finiteWithin(scrollY, 0, kMaxScroll))
        return false;
    if (!finiteWithin(zoom, kMinZoom, kMaxZoom)) return false;
    if (pdfPage < 0 || pdfPage > kMaxPdfPage) return false;
    // The time may be any finite number. NaN has to be kept out because save sorts by it, and a
    // comparison with NaN would break the order the sort relies on.
    return std::isfinite(updatedAt);
}

// Identifies a position by branch, path and kind, so the same file can have one on each branch.
// The zero bytes keep the parts apart: without them "a" with "bc" and "ab" with "c" would join to
// the same text. Composing the text first makes an accented letter match whether it is stored as
// one code point or as a letter and a mark.
std::string Viewport::key() const {
    std::string out = canonicallyComposed(branch);
    out.push_back('\0');
    out += canonicallyComposed(path);
    out.push_back('\0');
    out += kindText(kind);
    return out;
}

// Branch, path and kind are compared through key(), so two viewports whose names differ only in
// Unicode composition are equal.
bool operator==(const Viewport& a, const Viewport& b) {
    return a.key() == b.key() && a.pageOffset == b.pageOffset && a.pageTrail == b.pageTrail &&
           a.selectionLocation == b.selectionLocation && a.selectionLength == b.selectionLength &&
           a.scrollX == b.scrollX && a.scrollY == b.scrollY && a.zoom == b.zoom &&
           a.pdfPage == b.pdfPage && a.updatedAt == b.updatedAt;
}

// --- WorkspaceViewportStore -------------------------------------------------------------------

std::string WorkspaceViewportStore::defaultRoot(const Environment& environment) {
    return applicationSupportFolder(environment) + "/" + std::string(kViewportsFolder);
}

// The file name is built from the members and not from `root`, which has been moved from by then.
// Members are initialised in the order the class declares them, so workspace_ and root_ must stay
// declared before file_. Hashing gives a name of fixed length without slashes, whatever the folder
// is called.
WorkspaceViewportStore::WorkspaceViewportStore(const std::string& folder, std::string root)
    : workspace_(normalizedFolderPath(folder)), root_(std::move(root)),
      file_(root_ + "/" + sha256Hex(workspace_) + ".json") {}

ViewportResult<std::vector<Viewport>> WorkspaceViewportStore::load() const {
    // A folder whose path is not UTF-8 cannot be named in the file, so it has no positions.
    if (!isValidUtf8(workspace_)) return std::vector<Viewport>();
    using Outcome = StoreFileRead::Outcome;
    auto file = readStoreFile(file_, kLimitBytes);
    // A missing file is the normal start and gives an empty list. A refused or oversized one is an
    // error, which also stops save from replacing it.
    switch (file.outcome) {
    case Outcome::missing: return std::vector<Viewport>();
    case Outcome::refused:
    case Outcome::overLimit: return std::unexpected(WorkspaceViewportError::invalid());
    case Outcome::failed:
        return std::unexpected(viewportSystemError("The saved viewport could not be read. " + file.error));
    case Outcome::read: break;
    }
    auto archive = decodeArchive(file.bytes);
    if (!archive) return std::unexpected(archive.error());
    // The workspace is stored in full as well as hashed into the name, so a file copied over from
    // another workspace is noticed.
    if (archive->version != kArchiveVersion || archive->workspace != workspace_ ||
        archive->entries.size() > kMaxEntries)
        return std::unexpected(WorkspaceViewportError::invalid());
    std::set<std::string> keys;
    // insert reports false for a key already present. Two entries for one position would leave it
    // unclear which is current, so the file is refused.
    for (const auto& entry : archive->entries)
        if (!entry.isValid() || !keys.insert(entry.key()).second)
            return std::unexpected(WorkspaceViewportError::invalid());
    // The entries are a member of `archive`, so without the move they would be copied.
    return std::move(archive->entries);
}

ViewportResult<void> WorkspaceViewportStore::save(const Viewport& viewport) const {
    if (!viewport.isValid() || !isValidUtf8(workspace_))
        return std::unexpected(WorkspaceViewportError::invalid());
    // A damaged file, or one naming another workspace, is never overwritten.
    auto loaded = load();
    // Passes on load's own error, so a file that could not be read is told apart from an invalid
    // one.
    if (!loaded) return std::unexpected(loaded.error());
    auto entries = std::move(*loaded);
    const auto key = viewport.key();
    // At most one entry goes, since load refuses duplicate keys. Removing it before the new one is
    // added keeps the keys unique.
    std::erase_if(entries, [&key](const Viewport& entry) { return entry.key() == key; });
    entries.push_back(viewport);
    // Newest first, so cutting from the end drops the oldest. Entries with equal times keep their
    // order, which puts the new one after those already there.
    std::stable_sort(entries.begin(), entries.end(), [](const Viewport& a, const Viewport& b) {
        return a.updatedAt > b.updatedAt;
    });
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);

    auto bytes = encodeArchive(workspace_, entries);
    // The size depends on the lengths of names and trails, so it is measured by encoding again
    // after each dropped entry. The loop also ends when the encoding gives nothing, which the
    // check after it reports.
    while (bytes && bytes->size() > kLimitBytes) {
        // A single entry that is still too large cannot be helped by dropping others; it is
        // refused and the old file stays.
        if (entries.size() < 2) return std::unexpected(WorkspaceViewportError::invalid());
        entries.pop_back();
        bytes = encodeArchive(workspace_, entries);
    }
    if (!bytes) return std::unexpected(WorkspaceViewportError::invalid());

    // A lost position costs little, so the file is not synchronised.
    AtomicWriteOptions options{".viewport-", false, renameForTesting};
    if (auto written = writeStoreFile(root_, file_, *bytes, options, "viewports", "viewport");
        !written)
        return std::unexpected(written.error().invalid ? WorkspaceViewportError::invalid()
                                                       : viewportSystemError(written.error().message));
    return {};
}

} // namespace vaveviv::core
