/*
 * Loads a file whole under a size limit, and on top of that offers a path-checking variant that
 * accepts only UTF-8 text.
 */
#include "ui/checked_reads/checked_file_read.hpp"

#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::checked_reads {

std::optional<CheckedFileRead> read_checked_file(const ValidatedReadPath& checked, std::uint64_t max_bytes) {
    auto fd = open_rpc_read_path(checked);
    if (!fd) return std::nullopt;
    CheckedFileRead read;
    if (::fstat(fd->get(), &read.metadata) != 0) return std::nullopt;
    // The limit is inclusive: with 10, a 10-byte file is read and an 11-byte one returns with its
    // metadata but no bytes.
    if (read.metadata.st_size < 0 || static_cast<std::uint64_t>(read.metadata.st_size) > max_bytes) {
        read.oversized = true;
        return read;
    }
    // One byte past the limit tells a file that grew after the fstat from one that did not.
    auto bytes = infrastructure::read_fd_to_end(fd->get(), max_bytes + 1);
    if (!bytes) return std::nullopt;
    // With a limit of 10, a file grown from 8 to 12 bytes gives 11 here; they are dropped, while
    // the metadata still says 8.
    if (bytes->size() > max_bytes) {
        read.oversized = true;
        return read;
    }
    read.bytes = std::move(*bytes);
    return read;
}

std::optional<std::string> read_checked_text(const std::filesystem::path& root, std::string_view requested,
                                             std::uint64_t max_bytes) {
    const auto checked = validate_rpc_read_path(root, requested);
    if (!checked) return std::nullopt;
    auto read = read_checked_file(*checked, max_bytes);
    // An oversized read is a value with empty bytes, which would pass as valid UTF-8, so without
    // its own test it would look like an empty file.
    if (!read || read->oversized || !plumbing::utf8::is_valid(read->bytes)) return std::nullopt;
    return std::move(read->bytes);
}

} // namespace dz::ui::checked_reads
