#pragma once
// The one UTF-8 helper: validation, lossy decoding, Unicode white-space trimming and cuts on
// character boundaries. Texts are byte strings (std::string_view); nothing here allocates
// except the functions that return a new std::string.
//
// Invalid input is never an error here. Where a function has to step over bytes that are not
// UTF-8 it treats each maximal invalid subpart (the longest start of a well-formed sequence,
// or a single byte when no sequence can start there) as one character, exactly as lossy
// decoding turns it into one U+FFFD. So `char_count(s)` equals the number of characters of
// `decode_lossy(s)`.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dz::plumbing::utf8 {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';
// Its UTF-8 bytes, which the lossy readers write in place of each invalid subpart.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One step of decoding at a byte offset.
struct Step {
    // The decoded scalar value, or U+FFFD for an invalid subpart.
    char32_t code_point = 0;
    // Bytes consumed: the sequence's length, or the length of the maximal invalid subpart
    // (at least 1). 0 only at the end of the text.
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the character (or maximal invalid subpart) that starts at `offset`.
Step decode_at(std::string_view text, std::size_t offset);

// Length of the longest prefix that is well-formed UTF-8.
std::size_t valid_prefix_length(std::string_view text);
bool is_valid(std::string_view text);

// `is_valid` of a text that arrives in pieces (a file read a block at a time): a character
// may be split between two pieces.
class PieceValidator {
public:
    void feed(std::string_view piece);
    // Whether everything fed so far is well-formed UTF-8 with no character left unfinished.
    bool valid() const { return valid_ && pending_size_ == 0; }
    // False once a piece made the text invalid whatever follows; nothing more needs feeding.
    bool can_still_be_valid() const { return valid_; }

private:
    // The start of a character that the last piece ended in (at most three bytes).
    char pending_[3] = {};
    std::size_t pending_size_ = 0;
    bool valid_ = true;
};

// The text with each maximal invalid subpart replaced by one U+FFFD.
std::string decode_lossy(std::string_view text);

// Appends the UTF-8 form of a scalar value; surrogates and values beyond U+10FFFF append
// U+FFFD instead.
void append(std::string& out, char32_t code_point);
std::string encode(char32_t code_point);

// The Unicode White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// Unicode white space removed from the start, the end, or both ends. Invalid bytes are
// never white space, so trimming stops at them.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Whether the text is empty or holds nothing but white space.
bool is_blank(std::string_view text);
// The non-empty runs of the text between white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether `offset` falls between two characters: 0, the text's length, or an offset whose
// byte is not a continuation byte. Past the end it is not.
bool is_char_boundary(std::string_view text, std::size_t offset);
// The largest character boundary at or below `offset` (the length when `offset` is past it).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
// The smallest character boundary at or above `offset` (the length when `offset` is past it).
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_to_bytes(std::string_view text, std::size_t max_bytes);

// Number of characters (Unicode scalar values; see above for invalid bytes).
std::size_t char_count(std::string_view text);
// Byte offset where character number `chars` (counted from 0) starts; the text's length when
// it has no more characters than that.
std::size_t byte_offset_of_char(std::string_view text, std::size_t chars);
// The first `max_chars` characters, or the whole text when it is shorter.
std::string_view truncate_to_chars(std::string_view text, std::size_t max_chars);
// The last `max_chars` characters, or the whole text when it is shorter.
std::string_view last_chars(std::string_view text, std::size_t max_chars);
// The text followed by spaces up to `width` characters (unchanged when it is as wide or
// wider), so columns line up whatever the bytes of a character.
std::string pad_end_to_chars(std::string_view text, std::size_t width);
// `piece` written `times` times in a row (rules and bars of box-drawing characters).
std::string repeated(std::string_view piece, std::size_t times);

} // namespace dz::plumbing::utf8
