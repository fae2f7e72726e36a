#include "plumbing/shell_lexer.hpp"

#include <algorithm>
#include <array>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::shell_lexer {

namespace {

char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// The bytes a backslash escapes inside double quotes; before any other byte it stays.
bool escapable_in_double_quotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_operator_start(char c) {
    return c == '&' || c == '|' || c == ';' || c == '(' || c == ')' || c == '<' || c == '>' ||
           c == '\n';
}

// Longest first, so that a prefix never wins over the whole operator.
constexpr std::array<std::string_view, 21> kOperators = {
    "&&", "&>>", "&>", "&", "||", "|&", "|", ";;", ";", "(", ")",
    "<<<", "<<-", "<<", "<>", "<&", "<", ">>", ">|", ">&", ">",
};

std::size_t operator_length(std::string_view text, std::size_t i) {
    if (text[i] == '\n') return 1;
    for (auto op : kOperators) {
        if (text.substr(i).starts_with(op)) return op.size();
    }
    return 0;
}

// Index just past a "${...}" whose "{" is at `i`, or the text's length.
std::size_t find_brace_end(std::string_view text, std::size_t i) {
    for (++i; i < text.size();) {
        if (const auto next = skip_quoted(text, i); next != i) {
            i = next;
        } else if (text[i] == '}') {
            return i;
        } else {
            ++i;
        }
    }
    return text.size();
}

struct QuotedRun {
    std::size_t end;
    bool closed;
};

QuotedRun quoted_run(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    if (i >= n) return {i, true};
    switch (text[i]) {
    case '\'':
        if (const auto close = text.find('\'', i + 1); close != std::string_view::npos) {
            return {close + 1, true};
        }
        return {n, false};
    case '"':
        // Skipping a backslash with any byte after it reads the same as the POSIX rule here:
        // only an escaped quote or backslash could change where the quotes end.
        for (std::size_t j = i + 1; j < n; ++j) {
            if (text[j] == '\\') {
                ++j;
            } else if (text[j] == '"') {
                return {j + 1, true};
            }
        }
        return {n, false};
    case '\\': return {std::min(i + 2, n), i + 1 < n};
    default: return {i, true};
    }
}

} // namespace

std::size_t skip_quoted(std::string_view text, std::size_t i) { return quoted_run(text, i).end; }

std::size_t append_unquoted(std::string_view text, std::size_t i, std::string& word) {
    const std::size_t n = text.size();
    if (i >= n) return i;
    switch (text[i]) {
    case '\'': {
        auto close = text.find('\'', i + 1);
        if (close == std::string_view::npos) close = n;
        word.append(text.substr(i + 1, close - (i + 1)));
        return std::min(close + 1, n);
    }
    case '"': {
        std::size_t j = i + 1;
        while (j < n && text[j] != '"') {
            if (text[j] == '\\' && escapable_in_double_quotes(at(text, j + 1))) {
                if (text[j + 1] != '\n') word.push_back(text[j + 1]);
                j += 2;
                continue;
            }
            word.push_back(text[j++]);
        }
        return std::min(j + 1, n);
    }
    case '\\':
        // A backslash at the very end escapes nothing and is dropped.
        if (i + 1 < n && text[i + 1] != '\n') word.push_back(text[i + 1]);
        return std::min(i + 2, n);
    default: return i;
    }
}

bool quoted_run_closed(std::string_view text, std::size_t i) { return quoted_run(text, i).closed; }

std::size_t find_substitution_end(std::string_view text, std::size_t i) {
    int depth = 1;
    while (i < text.size()) {
        if (const auto next = skip_quoted(text, i); next != i) {
            i = next;
            continue;
        }
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')' && --depth == 0) {
            return i;
        }
        ++i;
    }
    return text.size();
}

std::size_t find_backquote_end(std::string_view text, std::size_t i) {
    for (; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '`') {
            return i;
        }
    }
    return text.size();
}

Tokens tokenize(std::string_view text, Blanks blanks) {
    Tokens out;
    const std::size_t n = text.size();
    // Length of the blank at `i`, or 0.
    auto blank_at = [&](std::size_t i) -> std::size_t {
        if (is_blank(text[i])) return 1;
        if (blanks == Blanks::Posix || text[i] == '\n') return 0;
        const auto step = utf8::decode_at(text, i);
        return step.valid && utf8::is_white_space(step.code_point) ? step.length : 0;
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (const auto blank = blank_at(i); blank > 0) {
            i += blank;
            continue;
        }
        // A file descriptor number directly before a redirection belongs to it.
        std::size_t digits = i;
        while (digits < n && is_ascii_digit(text[digits])) ++digits;
        const bool io_number = digits > i && (at(text, digits) == '<' || at(text, digits) == '>');
        if (is_operator_start(c) || io_number) {
            const std::size_t start = i;
            if (io_number) i = digits;
            i += operator_length(text, i);
            out.tokens.push_back(
                {TokenKind::Operator, std::string(text.substr(start, i - start)), start, i});
            continue;
        }
        Token word{TokenKind::Word, {}, i, i};
        while (i < n) {
            if (const auto next = append_unquoted(text, i, word.text); next != i) {
                if (!quoted_run_closed(text, i)) out.complete = false;
                i = next;
                continue;
            }
            const char d = text[i];
            if (blank_at(i) > 0 || is_operator_start(d)) break;
            std::size_t end = i;
            if (d == '$' && at(text, i + 1) == '(') {
                end = find_substitution_end(text, i + 2);
            } else if (d == '$' && at(text, i + 1) == '{') {
                end = find_brace_end(text, i + 1);
            } else if (d == '`') {
                end = find_backquote_end(text, i + 1);
            }
            if (end == n) out.complete = false;
            end = std::min(end + 1, n);
            word.text.append(text.substr(i, end - i));
            i = end;
        }
        word.end = i;
        out.tokens.push_back(std::move(word));
    }
    return out;
}

std::vector<std::string> words(std::string_view text, Blanks blanks) {
    std::vector<std::string> out;
    for (auto& token : tokenize(text, blanks).tokens) {
        if (token.kind == TokenKind::Word) out.push_back(std::move(token.text));
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace dz::plumbing::shell_lexer
