// ctest-labels: s14
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/project_run_diagnostics.hpp"

namespace dz::plumbing {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------- text helpers

TEST(ProjectRunText, PortRuleReadsOnlyPlainDecimalPorts) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    // One leading plus and leading zeros are allowed, so "00080" is 80 in decimal. 0 is not a
    // usable port, 65536 is one past the 16-bit range and must not wrap to 0, and the twenty-digit
    // number must not overflow on the way.
    for (const auto& c : {Case{"3000", 3000}, Case{"+8080", 8080}, Case{"65535", 65535},
                          Case{"65536", std::nullopt}, Case{"0", std::nullopt}, Case{"+", std::nullopt},
                          Case{"-1", std::nullopt}, Case{"30a", std::nullopt}, Case{"", std::nullopt},
                          Case{"99999999999999999999", std::nullopt}, Case{"00080", 80}}) {
        EXPECT_EQ(parse_port(c.text), c.port) << c.text;
    }
}

TEST(ProjectRunText, StripAnsiSequencesTable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A carriage return before a line feed is dropped. A lone one wipes the current line as a
    // terminal would seem to: in "line1\nabc\rxy" only "abc" goes. A title sequence ends at a bell
    // or at escape and backslash, and a sequence that never ends swallows the rest of the text.
    // Other escapes take the one character after them, and for the two-byte é both bytes must go,
    // or half a character would remain.
    for (const auto& c : {
             Case{"a\r\nb", "a\nb"},
             Case{"progress 10%\rprogress 100%", "progress 100%"},
             Case{"line1\nabc\rxy", "line1\nxy"},
             Case{"\x1b[31mword\x1b[0m", "word"},
             Case{"text\x1b[", "text"},
             Case{"\x1b]0;window title\x07then text", "then text"},
             Case{"\x1b]0;title\x1b\\after", "after"},
             Case{"\x1b]0;never ended", ""},
             Case{"\x1b", ""},
             Case{"a\x1b(Bb", "ab"},
             Case{"a\x1b" "7b", "ab"},
             Case{"a\x1b\xc3\xa9" "b", "ab"},
             Case{"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
         }) {
        EXPECT_EQ(strip_ansi_sequences(c.in), c.out) << c.in;
    }
}

// Byte by byte, as the cleaning is described; the real one copies plain text in blocks.
std::string strip_reference(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    // Reads the length of a UTF-8 character from its first byte. A stray continuation byte counts
    // as 1, and the result is limited to the bytes left, so a cut-off character cannot lead past
    // the end.
    auto char_length = [&](std::size_t at) {
        auto c = static_cast<unsigned char>(text[at]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        return std::min(n, text.size() - at);
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r') {
            // The pair must be tested before the lone carriage return, or each Windows line ending
            // would erase the line it closes.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                out += '\n';
                i += 2;
            } else {
                // Goes back to just after the last line feed already written. Without one, the
                // text is still on its first line and all of it is erased.
                auto lf = out.rfind('\n');
                out.resize(lf == std::string::npos ? 0 : lf + 1);
                i += 1;
            }
        } else if (c != '\x1b') {
            out += c;
            i += 1;
        } else if (i + 1 >= text.size()) {
            break;
        } else if (text[i + 1] == '[') {
            // The search starts after the '[', whose own code, 91, lies in the closing range of 64
            // to 126 and would end the sequence at once.
            auto j = i + 2;
            while (j < text.size() && !(text[j] >= 64 && text[j] <= 126)) ++j;
            // The sequence was cut off before its closing byte, so everything from the escape on
            // is dropped.
            if (j >= text.size()) break;
            i = j + 1;
        } else if (text[i + 1] == ']') {
            auto bell = text.find('\x07', i + 2);
            auto st = text.find("\x1b\\", i + 2);
            if (bell == std::string_view::npos && st == std::string_view::npos) break;
            // npos is the largest possible value, so the comparison also picks the right end when
            // only one of the two was found. The bell is one byte long, the escape and backslash
            // two.
            i = bell < st ? bell + 1 : st + 2;
        } else if (text[i + 1] >= '(' && text[i + 1] <= '+') {
            // A character set choice: the escape, its kind and the character chosen.
            i += 2;
            // The text may stop right after the kind byte; then there is no character left to
            // skip.
            if (i < text.size()) i += char_length(i);
        } else {
            // One byte for the escape and then a whole character, so no part of a multi-byte
            // character is left behind.
            i += 1 + char_length(i + 1);
        }
    }
    return out;
}

TEST(ProjectRunText, StripAnsiSequencesAtEveryOffsetOfLongText) {
    // Control sequences placed at every offset of texts longer than the blocks the cleaning
    // copies at once, next to each other, at the very end and cut off.
    const std::string plain = "compiled caf\xc3\xa9 module src/components/Widget.tsx in 12ms \xe2\x9c\x93 ";
    // The list mixes complete sequences, bare carriage returns and sequences cut off in the
    // middle, which swallow all that follows them. Some string literals are split in two because a
    // hex escape would otherwise take in the digit after it.
    for (std::string_view insert :
         {"\x1b[32m", "\r\n", "\r", "\x1b]0;t\x07", "\x1b]0;t\x1b\\", "\x1b(B", "\x1b" "7", "\x1b[",
          "\x1b", "\x1b]0;cut", "\x1b[1m\x1b[22m\r", "\n\r"}) {
        // The offsets count bytes, so some insertions land inside the multi-byte characters of the
        // text. Both versions must treat the broken halves alike.
        for (std::size_t at = 0; at <= plain.size(); ++at) {
            std::string text = plain + plain;
            text.insert(at, insert);
            // The second copy starts at the very end, when at is 0, and moves forward by one byte
            // for every two steps of the first, so the distance between the two keeps changing.
            text.insert(text.size() - at / 2, insert);
            EXPECT_EQ(strip_ansi_sequences(text), strip_reference(text)) << text;
            // Ends the view right after the first inserted sequence, while the longer string goes
            // on behind it. Reading past the end of the view would pick up those bytes and give a
            // different result.
            auto head = std::string_view(text).substr(0, at + insert.size());
            EXPECT_EQ(strip_ansi_sequences(head), strip_reference(head)) << head;
        }
    }
    std::string coloured;
    // Every seventh piece is a coloured line with a line ending and the six between are plain
    // text, so long plain runs alternate with dense control sequences over a large input.
    for (int n = 0; n < 2000; ++n) coloured += n % 7 == 0 ? "\x1b[1mLocal\x1b[22m\r\n" : plain;
    EXPECT_EQ(strip_ansi_sequences(coloured), strip_reference(coloured));
}

TEST(ProjectRunText, PreviewAddressIsFoundAtEveryOffsetOfLongText) {
    // "hello /" starts and ends as the scheme does without being one.
    const std::string filler = "GET /assets/chunk.js 200 in 3ms; hello /src/App.tsx h/ p:/ ";
    for (std::size_t at = 0; at <= filler.size(); ++at) {
        std::string text = filler + filler;
        // The blanks at both ends keep the address apart from the filler, which could otherwise
        // run into its path.
        text.insert(at, " http://localhost:5173/ ");
        EXPECT_EQ(extract_local_preview_url_from_clean(text), "http://localhost:5173/") << at;
        // The quick test may not say no where the extraction finds an address, or a caller relying
        // on it would miss that address.
        EXPECT_TRUE(may_hold_local_preview_url(text)) << at;
        // Cut just short of the scheme's last byte, it no longer counts.
        auto cut = std::string_view(text).substr(0, at + 7);
        EXPECT_EQ(extract_local_preview_url_from_clean(cut), std::nullopt) << at;
    }
}

TEST(ProjectRunText, ExtractLocalPreviewUrlTable) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    for (const auto& c : {
             Case{"VITE ready  Local:   http://localhost:5173/", "http://localhost:5173/"},
             Case{"Listening at http://0.0.0.0:3000.", "http://127.0.0.1:3000/"},
             Case{"(http://127.0.0.1:8080/app?x=1)", "http://127.0.0.1:8080/app?x=1"},
             Case{"see http://10.0.0.5:80/ and http://localhost:4000", "http://localhost:4000/"},
             Case{"http://localhost/", std::nullopt},
             Case{"http://user@localhost:3000", std::nullopt},
             Case{"https://localhost:8443 and later http://localhost:3000", "http://localhost:3000/"},
             Case{"only https://LOCALHOST:8443/x", "https://localhost:8443/x"},
             Case{"http://[::1]:3000/", std::nullopt},
             Case{"Server running on port 8080", "http://127.0.0.1:8080/"},
             Case{"Ready on 10:42", std::nullopt},
             Case{"Ready on :4000", "http://127.0.0.1:4000/"},
             Case{"Compiled successfully", std::nullopt},
             Case{"GET /assets/chunk.js 200 in 3ms", std::nullopt},
             Case{"\x1b[32m  \x1b[0m", std::nullopt},
             Case{"\x1b[1mLocal:\x1b[22m http://localhost:\x1b[1m5173\x1b[22m/", "http://localhost:5173/"},
         }) {
        EXPECT_EQ(extract_local_preview_url(c.in), c.out) << c.in;
        // This entry point expects text that has already been stripped. Both ways must agree, also
        // where colour codes split the address before its port.
        EXPECT_EQ(extract_local_preview_url_from_clean(strip_ansi_sequences(c.in)), c.out) << c.in;
        // Checked in one direction only: a yes from the quick test without an address behind it is
        // allowed, a no with one is not.
        if (c.out) {
            EXPECT_TRUE(may_hold_local_preview_url(strip_ansi_sequences(c.in))) << c.in;
        }
    }
    // Slashes, numbers and file paths in ordinary log lines must not be enough for a yes.
    EXPECT_FALSE(may_hold_local_preview_url("GET /assets/chunk.js 200 in 3ms\nhmr update /src/App.tsx\n"));
}

TEST(ProjectRunText, PortAfterMarkerSearchesOnPastUnreadableOccurrences) {
    // "abc" has no digits and 99999 is over 65535. Neither stops the search, which goes on to the
    // third occurrence and returns 3000.
    EXPECT_EQ(port_after_marker("port abc then port 99999 then port 3000", "port "), 3000);
    EXPECT_EQ(port_after_marker("port 0", "port "), std::nullopt);
    EXPECT_EQ(port_after_marker("nothing here", "port "), std::nullopt);
}

TEST(ProjectRunText, ExtractUrlPortTable) {
    struct Case {
        std::string in;
        std::optional<std::uint16_t> port;
    };
    // Only a port written in the address counts: a missing one is not filled in with the scheme's
    // default. Unlike the preview search, this reader accepts the host [::1], but only for http
    // and https, and an address with a user name is refused.
    for (const auto& c : {Case{"http://localhost:3000/x", 3000}, Case{"https://[::1]:8443/", 8443},
                          Case{"http://localhost", std::nullopt}, Case{"http://localhost:0", std::nullopt},
                          Case{"http://localhost:70000", std::nullopt}, Case{"ftp://localhost:21", std::nullopt},
                          Case{"http://user@localhost:3000/", std::nullopt},
                          Case{"http://[::1]/", std::nullopt}}) {
        EXPECT_EQ(extract_url_port(c.in), c.port) << c.in;
    }
}

TEST(ProjectRunText, ReplaceUrlPortTable) {
    struct Case {
        std::string in;
        std::uint16_t port;
        std::string out;
    };
    for (const auto& c : {Case{"http://0.0.0.0:3000/app", 3001, "http://127.0.0.1:3001/app"},
                          Case{"http://localhost", 5000, "http://localhost:5000/"},
                          Case{"https://[::1]:8443", 9000, "https://127.0.0.1:9000/"},
                          Case{"not an address", 4000, "http://127.0.0.1:4000/"},
                          Case{"http://LocalHost:1/x?y", 2, "http://LocalHost:2/x?y"}}) {
        EXPECT_EQ(replace_url_port(c.in, c.port), c.out) << c.in;
    }
}

TEST(ProjectRunText, ExtractCommandPortTable) {
    struct Case {
        std::string in;
        std::optional<std::uint16_t> port;
    };
    // The port may come from a flag, with a blank or '=' before the value, from a PORT assignment,
    // or from the argument of a known Python server. A bare http.server means 8000, but runserver
    // without an address gives nullopt. An unreadable value does not end the search: "--port=abc
    // -p 7000" gives 7000. The last row parts its words with U+3000, a wide space outside ASCII.
    for (const auto& c : {Case{"vite --port 5174", 5174}, Case{"next dev -p=3001", 3001},
                          Case{"PORT=4000 npm start", 4000}, Case{"python3 -m http.server", 8000},
                          Case{"python3 -m http.server 9000", 9000},
                          Case{"python3 manage.py runserver 0.0.0.0:8001", 8001},
                          Case{"python3 manage.py runserver --noreload", std::nullopt},
                          Case{"vite --port", std::nullopt}, Case{"--port=abc -p 7000", 7000},
                          Case{"PORT=4000\u3000npm start", 4000}}) {
        EXPECT_EQ(extract_command_port(c.in), c.port) << c.in;
    }
}

TEST(ProjectRunText, RewriteCommandForPortKeepsEveryOtherByte) {
    struct Case {
        std::string in;
        std::uint16_t old_port;
        std::uint16_t new_port;
        std::string out;
        bool changed;
    };
    for (const auto& c : {
             Case{"vite --port 5173", 5173, 5174, "vite --port 5174", true},
             Case{"PORT=3000  npm   start", 3000, 3001, "PORT=3001  npm   start", true},
             Case{"python3 manage.py runserver", 8000, 8001, "python3 manage.py runserver 127.0.0.1:8001", true},
             Case{"python3 manage.py runserver 127.0.0.1:8000", 8000, 8001,
                  "python3 manage.py runserver 127.0.0.1:8001", true},
             Case{"python3 -m http.server --bind 127.0.0.1", 8000, 8001,
                  "python3 -m http.server 8001 --bind 127.0.0.1", true},
             Case{"npm run dev", 3000, 3001, "npm run dev", false},
             Case{"vite --port 4000", 5173, 5174, "vite --port 4000", false},
             Case{"echo \"a  b\" && vite --port=5173", 5173, 5174, "echo \"a  b\" && vite --port=5174", true},
             Case{"npm install &&\\\n  PORT=3000 npm start", 3000, 3001, "npm install &&\\\n  PORT=3001 npm start",
                  true},
             Case{"python3 manage.py runserver --noreload", 8000, 8001,
                  "python3 manage.py runserver 127.0.0.1:8001 --noreload", true},
         }) {
        auto r = rewrite_command_for_port(c.in, c.old_port, c.new_port);
        EXPECT_EQ(r.command, c.out) << c.in;
        // The flag is what tells a caller that no port was found to replace; the command then
        // comes back as it was.
        EXPECT_EQ(r.changed, c.changed) << c.in;
    }
}

TEST(ProjectRunText, InferNodeScriptPreviewUrlTable) {
    struct Case {
        std::string name;
        std::string command;
        json document;
        std::optional<std::string> out;
    };
    // A port in the command wins over a tool's usual one, so "next dev -p 3005" gives 3005. "vite
    // preview" has to be told apart from plain "vite", since they use 4173 and 5173. A dependency
    // can decide alone, as @angular/cli does for the script "x". An unknown command falls back to
    // 3000 for the script name "start", and the name is compared by case: "Dev" gives nothing.
    for (const auto& c : {
             Case{"dev", "vite", json::object(), "http://localhost:5173"},
             Case{"preview", "vite preview", json::object(), "http://localhost:4173"},
             Case{"serve", "vite preview --open", json::object(), "http://localhost:4173"},
             Case{"dev", "astro dev", json::object(), "http://localhost:4321"},
             Case{"dev", "next dev -p 3005", json::object(), "http://localhost:3005"},
             Case{"dev", "svelte-kit dev", json{{"devDependencies", {{"@sveltejs/kit", "1"}}}},
                  "http://localhost:5173"},
             Case{"start", "node server.js", json::object(), "http://localhost:3000"},
             Case{"start", "ng serve", json::object(), "http://localhost:4200"},
             Case{"x", "run", json{{"dependencies", {{"@angular/cli", "1"}}}}, "http://localhost:4200"},
             Case{"dev", "wrangler dev", json::object(), "http://localhost:8787"},
             Case{"dev", "parcel index.html", json::object(), "http://localhost:1234"},
             Case{"develop", "gatsby develop", json::object(), "http://localhost:8000"},
             Case{"sb", "storybook dev", json::object(), "http://localhost:6006"},
             Case{"build", "tsc", json::object(), std::nullopt},
             Case{"Dev", "node x.js", json::object(), std::nullopt},
         }) {
        EXPECT_EQ(infer_node_script_preview_url(c.name, c.command, c.document), c.out) << c.command;
    }
}

TEST(ProjectRunText, PackageJsonHasDependencyReadsOnlyKeyPresence) {
    // The value of "vite" is null, yet its key is there, which is enough. "astro" is only an
    // element of an array and not a key, so it does not count.
    json doc = {{"dependencies", {{"vite", nullptr}}}, {"devDependencies", json::array({"astro"})}};
    EXPECT_TRUE(package_json_has_dependency(doc, "vite"));
    EXPECT_FALSE(package_json_has_dependency(doc, "astro"));
    // A document that is not an object answers no and does not throw.
    EXPECT_FALSE(package_json_has_dependency(json::array(), "vite"));
}

// ---------------------------------------------------------------- diagnosis

TEST(RunFailureDiagnosis, ClassificationTable) {
    struct Case {
        std::string output;
        std::optional<std::int32_t> exit_code;
        std::string command;
        std::optional<std::string> preview;
        std::string kind;
        std::optional<std::uint16_t> port;
        std::string summary;
    };
    const std::string port_less = "The target network port is already in use by another process.";
    // The output is judged before the exit code: 137 with "address already in use" is a port
    // conflict, and 137 alone is a SIGKILL. The port is taken from the output if it is there, and
    // otherwise from the preview address or the command. "Port 5173 is already in use" lacks the
    // phrase looked for and stays a runtime error. Without an exit code the summary leaves out the
    // parentheses.
    for (const auto& c : {
             Case{"Error: listen EADDRINUSE: address already in use :::3000", 1, "npm start", std::nullopt,
                  "port_in_use", 3000, "Port 3000 is already in use by another process."},
             Case{"listen tcp 127.0.0.1:8080: bind: address already in use", 1, "go run .", std::nullopt,
                  "port_in_use", 8080, "Port 8080 is already in use by another process."},
             Case{"Port 5173 is already in use", 1, "vite", std::nullopt, "runtime_error", std::nullopt,
                  "The app stopped unexpectedly (exit code 1)."},
             Case{"address already in use", 1, "x", "http://localhost:4000/", "port_in_use", 4000,
                  "Port 4000 is already in use by another process."},
             Case{"address already in use", 1, "vite --port 5174", std::nullopt, "port_in_use", 5174,
                  "Port 5174 is already in use by another process."},
             Case{"address already in use", 1, "npm run dev", std::nullopt, "port_in_use", std::nullopt, port_less},
             Case{"address already in use", 137, "x", std::nullopt, "port_in_use", std::nullopt, port_less},
             Case{"", 137, "x", std::nullopt, "sigkill", std::nullopt,
                  "Process was terminated by SIGKILL (exit code 137)."},
             Case{"sh: foo: command not found", 1, "foo", std::nullopt, "command_not_found", std::nullopt,
                  "Required executable or toolchain was not found in PATH."},
             Case{"", 127, "x", std::nullopt, "command_not_found", std::nullopt,
                  "Required executable or toolchain was not found in PATH."},
             Case{"ModuleNotFoundError: No module named flask", 1, "x", std::nullopt, "missing_dependency",
                  std::nullopt, "A required package or dependency is missing."},
             Case{"Error: EACCES: permission denied, open /etc/x", 1, "x", std::nullopt, "permission_denied",
                  std::nullopt, "The process lacked permission to access a required file or port."},
             Case{"Segmentation fault", 139, "x", std::nullopt, "runtime_error", std::nullopt,
                  "The app stopped unexpectedly (exit code 139)."},
             Case{"Killed by the user", std::nullopt, "x", std::nullopt, "runtime_error", std::nullopt,
                  "The app stopped unexpectedly."},
         }) {
        std::optional<std::string_view> preview;
        // The view points into the string held by the table row, which outlives the call.
        if (c.preview) preview = *c.preview;
        auto d = diagnose_run_failure(c.output, c.exit_code, c.command, preview);
        EXPECT_EQ(d.kind, c.kind) << c.output;
        EXPECT_EQ(d.port, c.port) << c.output;
        EXPECT_EQ(d.summary, c.summary) << c.output;
        // A retry on another port is offered even when the busy port is unknown. Reclaiming a
        // port, checked below, also needs its number.
        EXPECT_EQ(d.can_retry_free_port, c.kind == "port_in_use") << c.output;
        auto j = d.to_json();
        EXPECT_EQ(j["canReclaimPort"], c.kind == "port_in_use" && c.port.has_value()) << c.output;
        // An unknown port is left out of the JSON altogether and not written as null.
        EXPECT_EQ(j.contains("port"), c.port.has_value()) << c.output;
    }
}

TEST(RunFailureDiagnosis, HintsAreTheFixedTexts) {
    // The hint names the port when it is known; the next call has none and must get the wording
    // without a number.
    auto port = diagnose_run_failure("EADDRINUSE :::3000", 1, "", std::nullopt);
    EXPECT_EQ(port.hint, "Retry on an automatically assigned free port, or free port 3000 and relaunch.");
    auto no_port = diagnose_run_failure("EADDRINUSE", 1, "", std::nullopt);
    EXPECT_EQ(no_port.hint, "Retry on a free port or stop the conflicting process holding the port.");
    auto kill = diagnose_run_failure("", 137, "", std::nullopt);
    EXPECT_EQ(kill.hint, "On Apple Silicon macOS, verify nested binaries and .dylib signatures with "
                         "`codesign -vvv`, or check for out-of-memory termination.");
    EXPECT_EQ(diagnose_run_failure("x", 1, "", std::nullopt).hint,
              "ZIVI can inspect the failure output and repair the project.");
}

TEST(RunFailureDiagnosis, LastLineSkipsRulesAndIsCutByCharacters) {
    // Going back from the end, empty lines and lines made only of marks such as '^', '~' and '='
    // are passed over. The first line with real text is taken and its outer blanks are removed.
    auto d = diagnose_run_failure("first\n  TypeError: boom  \n^^^~~~\n=====\n\n", 1, "", std::nullopt);
    EXPECT_EQ(d.last_line, "TypeError: boom");
    EXPECT_EQ(d.to_json()["lastLine"], "TypeError: boom");

    std::string long_line;
    // Each character takes two bytes, so the text has 1000 bytes. The 360 kept are 180 whole
    // characters, and the cut does not split one.
    for (int i = 0; i < 500; ++i) long_line += "\xc3\xa9";
    auto cut = diagnose_run_failure(long_line, 1, "", std::nullopt);
    ASSERT_TRUE(cut.last_line);
    EXPECT_EQ(*cut.last_line, long_line.substr(0, 360));

    // Without output there is no last line, and the JSON then has no such key, not an empty
    // string.
    auto empty = diagnose_run_failure("", 1, "", std::nullopt);
    EXPECT_FALSE(empty.last_line);
    EXPECT_FALSE(empty.to_json().contains("lastLine"));

    // The colour codes and the carriage return are removed before the line is chosen, so none of
    // them reach the result.
    auto colored = diagnose_run_failure("\x1b[31mError: \x1b[1mfail\x1b[0m\r\n", 1, "", std::nullopt);
    EXPECT_EQ(colored.last_line, "Error: fail");
}

TEST(RunFailureDiagnosis, ColourSequencesDoNotHidePhrases) {
    // Colour codes stand between the words of "address already in use" and right after the error
    // name. The kind must still be found, and so must the port after the colons.
    auto d = diagnose_run_failure("\x1b[31mEADDRINUSE\x1b[0m address \x1b[1m\x1b[0malready in use :::4000", 1,
                                  "", std::nullopt);
    EXPECT_EQ(d.kind, "port_in_use");
    EXPECT_EQ(d.port, 4000);
}

// ---------------------------------------------------------------- repair prompt

const std::string kClosing =
    "Identify the root cause in this workspace, apply the minimal targeted fix, and verify the project "
    "starts cleanly.";

TEST(RepairPrompt, EmptySnapshotGivesTheDefaults) {
    // An array and null must act like an empty object, so the builder has to check the type before
    // it reads a member. An empty launch id counts as none: the first line has no "(launch ...)"
    // part.
    for (const auto& state : {json::object(), json::array(), json(nullptr)}) {
        EXPECT_EQ(build_repair_prompt(state, std::string_view("")),
                  "Investigate and repair the failed project run.\n\n"
                  "- Target: Project Run Target\n"
                  "- Command: `(unknown command)` (cwd: `.`)\n"
                  "- Exit Code: unknown\n"
                  "- Diagnosis: The app stopped unexpectedly.\n\n" +
                      kClosing);
    }
}

TEST(RepairPrompt, TypicalPortConflict) {
    // The output holds colour codes and a progress line that overwrites itself. In the prompt the
    // colours are gone and only "progress 100%" is left, since the text passes through the same
    // kind of cleaning as the diagnosis.
    json state = {
        {"target", {{"title", "Start App"}, {"command", "npm start"}, {"cwd", "web"}}},
        {"exitCode", 1},
        {"failure",
         {{"summary", "Port 3000 is already in use by 'node' (PID 42)."},
          {"hint", "Free it."},
          {"occupant", {{"pid", 42}, {"command", "node"}}}}},
        {"output", "\x1b[31mError\x1b[0m: listen EADDRINUSE\nprogress 1%\rprogress 100%\n"},
    };
    // The whole prompt is compared, which fixes the order of the lines and the blank lines between
    // the sections.
    EXPECT_EQ(build_repair_prompt(state, std::string_view("L-1")),
              "Investigate and repair the failed project run (launch L-1).\n\n"
              "- Target: Start App\n"
              "- Command: `npm start` (cwd: `web`)\n"
              "- Exit Code: 1\n"
              "- Diagnosis: Port 3000 is already in use by 'node' (PID 42).\n"
              "- Hint: Free it.\n"
              "- Port occupant: node (PID 42)\n\n"
              "Recent console output:\n```text\nError: listen EADDRINUSE\nprogress 100%\n```\n\n" +
                  kClosing);
}

TEST(RepairPrompt, MemberTypesAndOptionalLines) {
    // Each row names one piece of text that must be in the prompt and one that must not, so a line
    // that is wrongly added is noticed as well as one that is lost.
    struct Case {
        json state;
        std::string present;
        std::string absent;
    };
    // Only a whole number counts as an exit code, so 1.5 and the string "2" are shown as unknown,
    // while -1 is kept. The occupant line needs a pid that is not negative; a missing command is
    // replaced by the word "process". An empty hint gets no line, and output that is blank after
    // the colours are removed gets no section.
    for (const auto& c : {
             Case{{{"exitCode", -1}}, "- Exit Code: -1\n", "Exit Code: unknown"},
             Case{{{"exitCode", 1.5}}, "- Exit Code: unknown\n", "1.5"},
             Case{{{"exitCode", "2"}}, "- Exit Code: unknown\n", "- Exit Code: 2"},
             Case{{{"failure", {{"hint", ""}}}}, "Diagnosis", "- Hint:"},
             Case{{{"failure", {{"occupant", {{"command", "node"}}}}}}, "Diagnosis", "occupant"},
             Case{{{"failure", {{"occupant", {{"pid", 7}}}}}}, "- Port occupant: process (PID 7)\n", "node"},
             Case{{{"failure", {{"occupant", {{"pid", -7}}}}}}, "Diagnosis", "occupant"},
             Case{{{"output", " \n\t\x1b[0m \n"}}, "Diagnosis", "Recent console output"},
         }) {
        auto prompt = build_repair_prompt(c.state, std::nullopt);
        EXPECT_NE(prompt.find(c.present), std::string::npos) << c.state.dump();
        EXPECT_EQ(prompt.find(c.absent), std::string::npos) << c.state.dump();
    }
}

TEST(RepairPrompt, OutputIsCutToItsLast3500Characters) {
    // Exactly at the limit nothing is cut and no marker is added.
    std::string exact(3500, 'x');
    auto whole = build_repair_prompt(json{{"output", exact}}, std::nullopt);
    EXPECT_NE(whole.find("```text\n" + exact + "\n```"), std::string::npos);
    EXPECT_EQ(whole.find("(truncated)"), std::string::npos);

    // This is 1 + 3499 + 1 = 3501 characters but 3502 bytes. Counted in characters, only the "y"
    // is lost; counted in bytes, one "x" more would go.
    std::string over = "y" + std::string(3499, 'x') + "\xc3\xa9";
    auto cut = build_repair_prompt(json{{"output", over}}, std::nullopt);
    EXPECT_NE(cut.find("```text\n…(truncated)…\n" + std::string(3499, 'x') + "\xc3\xa9\n```"),
              std::string::npos);
}

TEST(RepairPrompt, SecretsNeverAppearInClear) {
    const std::string token = "ghp_" + std::string("A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8");
    // The token stands both in the command and in the output, so each must be redacted on its own
    // way into the prompt. The 5000 filler characters push the output past the limit of 3500, so
    // that the cut takes place as well.
    json state = {
        {"target", {{"command", "GITHUB_TOKEN=" + token + " npm start"}}},
        {"output", std::string(5000, 'z') + "\nauth failed for " + token + "\n"},
    };
    auto prompt = build_repair_prompt(state, std::nullopt);
    EXPECT_EQ(prompt.find(token), std::string::npos);
    // Looks for the first 20 characters too, because a token cut short would pass the check for
    // the whole one.
    EXPECT_EQ(prompt.find(token.substr(0, 20)), std::string::npos);
    EXPECT_NE(prompt.find("[REDACTED:"), std::string::npos);
    // The token in the output sits at the cut's edge only after redaction; its label survives.
    auto output_at = prompt.find("auth failed for [REDACTED:");
    // The redacted label has to follow the words before it directly, which shows that the token
    // was replaced in place and the line around it was kept.
    EXPECT_NE(output_at, std::string::npos);
}

} // namespace
} // namespace dz::plumbing
