// ctest-labels: s15
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "plumbing/vision_and_dom/navigation_guard.hpp"

namespace {

namespace guard = dz::plumbing::vision_and_dom;

constexpr std::string_view kControl = "Blocked URL containing control characters (WHATWG authority ambiguity)";
constexpr std::string_view kEmpty = "Empty navigation URL";
constexpr std::string_view kMustUse = "URL must use http://, https://, file://, or about:blank";
constexpr std::string_view kKey = "Blocked URL containing embedded API key or secret token (exfiltration guard)";
constexpr std::string_view kBackslash = "Blocked URL with backslash in authority (WHATWG parser differential guard)";
constexpr std::string_view kUserinfo = "Blocked URL with userinfo '@' in authority (host-spoofing guard)";
constexpr std::string_view kPercent = "Blocked URL with percent-encoded hostname (SSRF obfuscation guard)";
constexpr std::string_view kTraversal = "Blocked path traversal in file:// URL";
constexpr std::string_view kSensitive = "Blocked sensitive local file:// path";

std::string host_refusal(std::string_view host) {
    return "Blocked cloud metadata / private / loopback SSRF endpoint: " + std::string(host);
}
std::string metadata_refusal(std::string_view pattern) {
    return "Blocked cloud metadata / SSRF endpoint: " + std::string(pattern);
}
std::string scheme_refusal(std::string_view scheme) { return "Blocked unsafe URL scheme: " + std::string(scheme); }

// The verdict as one text: "ok:<accepted address>" or the refusal.
std::string verdict(std::string_view address) {
    auto result = guard::validate_navigation_url(address);
    return result ? "ok:" + *result : result.error().message;
}

TEST(NavigationGuard, AddressTable) {
    const struct {
        std::string address;
        std::string expected;
    } rows[] = {
        // Trimming, control characters, emptiness and the scheme branch.
        {"https://203.0.113.7/a", "ok:https://203.0.113.7/a"},
        {"  https://203.0.113.7/a \t", std::string(kControl)},
        {"  https://203.0.113.7/a  ", "ok:https://203.0.113.7/a"},
        {"https://203.0.113.7/a\n", std::string(kControl)},
        {"https://203.0.113.7/\x7f", std::string(kControl)},
        {"", std::string(kEmpty)},
        {"   ", std::string(kEmpty)},
        {"\xE3\x80\x80", std::string(kEmpty)},
        {"ftp://203.0.113.7/", std::string(kMustUse)},
        {"about:config", std::string(kMustUse)},
        {"http:/", std::string(kMustUse)},
        {"ABOUT:BLANK", "ok:ABOUT:BLANK"},
        {"about:blank#top", "ok:about:blank#top"},
        {"data:image/png;base64,AAAA", std::string(kMustUse)},
        {"JaVaScRiPt:alert(1)", scheme_refusal("javascript:")},
        {"vbscript:msgbox", scheme_refusal("vbscript:")},
        {"data:text/html,<b>x</b>", scheme_refusal("data:text/html")},
        {"chrome://settings", scheme_refusal("chrome://")},
        {"chrome-extension://abc/x", scheme_refusal("chrome-extension://")},
        {"view-source:https://example.com", scheme_refusal("view-source:")},
        // Embedded keys, in any letter case.
        {"https://example.com/?k=sk-proj-abc", std::string(kKey)},
        {"HTTPS://EXAMPLE.COM/?K=SK-PROJ-ABC", std::string(kKey)},
        {"https://example.com/?id=AKIAIOSFODNN7EXAMPLE", std::string(kKey)},
        {"https://example.com/?t=ghp_abc", std::string(kKey)},
        {"https://example.com/?t=xoxb-1", std::string(kKey)},
        {"https://example.com/?t=sk-ant-1", std::string(kKey)},
        // Authority differentials.
        {"http://user@203.0.113.7/", std::string(kUserinfo)},
        {"http://evil.example\\@good.example/", std::string(kBackslash)},
        {"http://%6c%6f%63%61%6c%68%6f%73%74/", std::string(kPercent)},
        {"https://example.com/people/@me", "ok:https://example.com/people/@me"},
        // Private, loopback and link-local hosts.
        {"http://localhost:8080/", host_refusal("localhost")},
        {"http://LOCALHOST./", host_refusal("localhost.")},
        {"http://app.localhost/", host_refusal("app.localhost")},
        {"http://db.corp.internal/", host_refusal("db.corp.internal")},
        {"http://127.1/", host_refusal("127.1")},
        {"http://2130706433/", host_refusal("2130706433")},
        {"http://0x7f000001/", host_refusal("0x7f000001")},
        {"http://0177.0.0.1/", host_refusal("0177.0.0.1")},
        {"http://10.1.2.3/", host_refusal("10.1.2.3")},
        {"http://[::1]:8080/", host_refusal("::1")},
        {"http://[fe80::1]/", host_refusal("fe80::1")},
        {"http://[::ffff:192.168.0.1]/", host_refusal("::ffff:192.168.0.1")},
        {"http://100.64.0.1/", host_refusal("100.64.0.1")},
        {"http:///x", host_refusal("")},
        {"http://169\xE3\x80\x82" "254\xE3\x80\x82" "169\xE3\x80\x82" "254/", host_refusal("169.254.169.254")},
        {"http://metadata.goog/", host_refusal("metadata.goog")},
        // Allowed hosts next to the blocked ranges.
        {"http://100.63.255.255/", "ok:http://100.63.255.255/"},
        {"http://240.0.0.1/", "ok:http://240.0.0.1/"},
        {"http://[ff02::1]/", "ok:http://[ff02::1]/"},
        {"http://010.0.0.1/", "ok:http://010.0.0.1/"},
        {"http://1.2.3.4.5/", "ok:http://1.2.3.4.5/"},
        {"https://Example.COM/Path", "ok:https://Example.COM/Path"},
        // Metadata patterns anywhere in a web address, in table order.
        {"https://example.com/?next=169.254.169.254", metadata_refusal("169.254.169.254")},
        {"https://example.com/0.0.0.0/x", metadata_refusal("0.0.0.0")},
        {"https://example.com/a/100.64.1", metadata_refusal("100.64.")},
        {"https://example.com/?h=metadata.google.internal", metadata_refusal("metadata.google.internal")},
        {"about:blank#169.254.170.2", metadata_refusal("169.254.170.2")},
        // Local files.
        {"file:///tmp/page.html", "ok:file:///tmp/page.html"},
        {"file:///tmp/169.254.169.254.html", "ok:file:///tmp/169.254.169.254.html"},
        {"file:///etc/passwd", std::string(kSensitive)},
        {"file://localhost/etc/passwd", std::string(kSensitive)},
        {"file:///ETC/passwd", std::string(kSensitive)},
        {"file:///etc", std::string(kSensitive)},
        {"file:///etc?x", std::string(kSensitive)},
        {"file:///private/etc", std::string(kSensitive)},
        {"file:///proc/self/environ", std::string(kSensitive)},
        {"file:///home/u/.ssh/id_ed25519", std::string(kSensitive)},
        {"file:///srv/app/.env", std::string(kSensitive)},
        {"file:///tmp/%2e%2e/etc/passwd", std::string(kTraversal)},
        {"file:///tmp/..", std::string(kTraversal)},
        {"file:///tmp/..\\x", std::string(kTraversal)},
        {"file:///tmp/%2E%2E%5Cx", std::string(kTraversal)},
        {"file:///tmp/%+2e", "ok:file:///tmp/%+2e"},
    };
    for (const auto& row : rows) EXPECT_EQ(verdict(row.address), row.expected) << row.address;
}

TEST(NavigationGuard, HostTable) {
    const struct {
        std::string_view host;
        bool blocked;
    } rows[] = {
        {"", true},           {"...", true},           {"localhost", true},       {"LocalHost", true},
        {".internal", true},  {"internal", false},     {"metadata.goog", true},   {"metadata.google.internal", true},
        {"0.1.2.3", true},    {"9.255.255.255", false}, {"100.127.255.255", true}, {"100.128.0.0", false},
        {"127.255.0.1", true}, {"169.254.1.1", true},  {"172.15.255.255", false}, {"172.31.0.1", true},
        {"172.32.0.1", false}, {"192.168.9.9", true},  {"223.255.255.255", false}, {"224.0.0.1", true},
        {"239.1.1.1", true},  {"255.255.255.255", true}, {"255.255.255.254", false}, {"8.8.8.8", false},
        {"::", true},         {"::1", true},           {"fc00::1", true},         {"fdff::1", true},
        {"fe80::", true},     {"febf::1", true},       {"fec0::1", false},        {"2001:db8::1", false},
        {"::ffff:7f00:1", true}, {"::ffff:8.8.8.8", false}, {"::10.0.0.1", true}, {"::ffff:0:127.0.0.1", true},
        {"64:ff9b::a9fe:a9fe", true}, {"64:ff9b::808:808", false}, {"64:ff9b:1::a00:1", false},
        // Legacy numbers: one to four parts, hex, octal, decimal, one plus sign, 64 bits.
        {"127.1", true},      {"127.0.1", true},       {"0x7f.1", true},          {"+127.1", true},
        {"++127.1", false},   {"-1", false},           {"0x", false},             {"0x.0.0.1", false},
        {"08.0.0.1", false},  {"0.0.0.0.0", false},    {"10..1", false},          {"4294967295", true},
        {"4294967296", false}, {"167772161", true},    {"256.1", false},          {"10.16777215", true},
        {"10.16777216", false}, {"18446744073709551616", false}, {"0xffffffffffffffffff", false},
        {"127.0.0.1.", true}, {"10.1.2.3..", true},    {"10.0.0.01", true},       {"example.com", false},
    };
    for (const auto& row : rows) EXPECT_EQ(guard::is_blocked_host(row.host), row.blocked) << row.host;
}

TEST(NavigationGuard, AuthorityHost) {
    const struct {
        std::string_view authority;
        std::string_view host;
    } rows[] = {
        {"example.com:80", "example.com"}, {"[::1]:8080", "::1"}, {"[fe80::1", "fe80::1"},
        {"", ""},                          {"a.b.", "a.b."},      {":80", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(guard::authority_host(row.authority), row.host) << row.authority;
}

TEST(ScriptLiterals, Table) {
    const struct {
        std::string expression;
        std::optional<std::string> reason;
    } rows[] = {
        {"location.href", std::nullopt},
        {"document.title", std::nullopt},
        {"fetch('https://example.com/x')", std::nullopt},
        {"fetch(\"http://localhost:3000/api\")", host_refusal("localhost")},
        {"fetch(\"http://127.0.0.1:8080/x\")", host_refusal("127.0.0.1")},
        {"fetch(`http://10.example.com/x`)", "Blocked private/loopback URL literal in JS eval: http://10.example.com/x"},
        {"x = 'HTTP://Localhost.example.com/a'",
         "Blocked private/loopback URL literal in JS eval: HTTP://Localhost.example.com/a"},
        {"open('https://ok.example/'); open('http://192.168.example/')",
         "Blocked private/loopback URL literal in JS eval: http://192.168.example/"},
        {"go('javascript:alert(1)'); go('file:///etc/passwd')", std::string(kSensitive)},
        {"fetch('https://example.com/?t=sk-proj-1')", std::string(kKey)},
        {"a='https://x.example/>b'", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(guard::expression_targets_blocked_url(row.expression), row.reason) << row.expression;
}

} // namespace
