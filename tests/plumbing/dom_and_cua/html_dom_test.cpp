// ctest-labels: s15
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plumbing/dom_and_cua/html_dom.hpp"

namespace {

using nlohmann::json;
using dz::plumbing::dom_and_cua::html_attribute;
using dz::plumbing::dom_and_cua::snapshot_html_dom;

json snap(std::string_view html, std::uint64_t max = 64) { return snapshot_html_dom(html, "https://p.test/", max); }

// The elements as "TAG role label selector" lines, for compact tables.
std::string summary(const json& snapshot) {
    std::string out;
    for (const auto& e : snapshot["interactiveElements"]) {
        if (!out.empty()) out += " | ";
        out += e["tag"].get<std::string>() + " " + e["role"].get<std::string>() + " " +
               e["label"].get<std::string>() + " " + e["selector"].get<std::string>();
    }
    return out;
}

TEST(HtmlAttribute, QuotingAndPositionTable) {
    const struct {
        std::string_view tag;
        std::string_view name;
        std::optional<std::string> value;
    } rows[] = {
        {"button id=\"b1\"", "id", "b1"},
        {"button ID='  b1 '", "id", "b1"},
        {"div data-id=\"x\"", "id", std::nullopt},
        {"div data-id=\"x\" id=\"y\"", "id", "y"},
        {"div\tid=\"tab\"", "ID", "tab"},
        {"input value=plain", "value", std::nullopt},
        {"a title='say \"hi\"'", "title", "say \"hi\""},
        {"a title=\"unclosed title='ok'", "title", "ok"},
        {"id=\"first\"", "id", "first"},
        {"a href = \"x\"", "href", std::nullopt},
        {"a Href=\"/Case/Kept\"", "href", "/Case/Kept"},
    };
    for (const auto& row : rows) EXPECT_EQ(html_attribute(row.tag, row.name), row.value) << row.tag;
}

TEST(HtmlDom, EmptyPage) {
    EXPECT_EQ(snapshot_html_dom("", "https://x.test/?token=abc", 64).dump(),
              R"({"compressedByteLength":0,"interactiveCount":0,"interactiveElements":[],"rawByteLength":0,)"
              R"("textDigest":"","title":"Untitled Document","url":"https://x.test/?token=[REDACTED]"})");
}

TEST(HtmlDom, ButtonElementObject) {
    for (const std::string_view between : {"  ", "\n"}) {
        const std::string html = "<button id='b1'>  Save" + std::string(between) + "now  </button>";
        const json s = snap(html);
        ASSERT_EQ(s["interactiveCount"], 1);
        EXPECT_EQ(s["interactiveElements"][0].dump(),
                  R"({"href":"","id":"b1","inputType":"","label":"Save now","role":"button","selector":"#b1",)"
                  R"("somId":1,"tag":"BUTTON"})");
        EXPECT_EQ(s["textDigest"], "Save now");
    }
}

TEST(HtmlDom, InteractivenessAndLabelTable) {
    const struct {
        std::string html;
        std::string expected;
    } rows[] = {
        {"<div role=\"button\">Go</div>", "DIV button Go div[data-som='1']"},
        {"<span onclick=\"f()\">Hi</span>", "SPAN span Hi span[data-som='1']"},
        {"<div role=\"Button\">No</div>", ""},
        {"<div data-role=\"button\">No</div>", ""},
        {"<input placeholder=\"Search\">", "INPUT input Search input[data-som='1']"},
        {"<a href=\"/x\"></a>", "A a a a[data-som='1']"},
        {"<a id=\"k\"></a>", "A a #k #k"},
        {"<input value=x>", "INPUT input input input[data-som='1']"},
        {"<my-widget role='tab' aria-label='T1'>", "MY-WIDGET tab T1 my-widget[data-som='1']"},
        {"<select name=\"s\"><option>One</option></select>", "SELECT select s select[data-som='1'] | OPTION option One option[data-som='2']"},
        {"<button title=\"t\" placeholder=\"p\" aria-label=\"\">x</button>", "BUTTON button x button[data-som='1']"},
        // The comment's tag runs to its first ">", so the button inside it is passed over.
        {"<!-- <button>c</button> --><?pi?></button><button/>", "BUTTON button button button[data-som='1']"},
        {"< button>sp</button><textarea id=\"t\"></textarea>", "BUTTON button sp button[data-som='1'] | TEXTAREA textarea #t #t"},
    };
    for (const auto& row : rows) EXPECT_EQ(summary(snap(row.html)), row.expected) << row.html;
}

TEST(HtmlDom, SkippedBlocks) {
    const struct {
        std::string html;
        std::string elements;
        std::string digest;
    } rows[] = {
        {"<script>var a = 1;</script><button>Go</button>", "BUTTON button Go button[data-som='1']", "Go"},
        {"<script><button>in</button></script><button>Go</button>", "BUTTON button Go button[data-som='1']", "Go"},
        {"<SCRIPT>x</ScRiPt>after", "", "after"},
        {"<script>x<button>Late</button>", "BUTTON button Late button[data-som='1']", "x Late"},
        {"<style>b{}</style><svg><a href='x'>s</a></svg><noscript><button>n</button></noscript>ok", "", "ok"},
        {"a<script>1</script>b<script>2</script>c", "", "a b c"},
    };
    for (const auto& row : rows) {
        const json s = snap(row.html);
        EXPECT_EQ(summary(s), row.elements) << row.html;
        EXPECT_EQ(s["textDigest"], row.digest) << row.html;
    }
}

TEST(HtmlDom, TitleTable) {
    const struct {
        std::string html;
        std::string title;
    } rows[] = {
        {"<title>  A   B </title>", "A B"},
        {"<TITLE>A\nB</TITLE>", "A B"},
        {"<title>open", "Untitled Document"},
        {"<title></title>", ""},
        {"<title>a &amp; b</title>", "a &amp; b"},
        {"<head><title lang=\"en\">First</title><title>Second</title>", "First"},
        {"<p>no title</p>", "Untitled Document"},
    };
    for (const auto& row : rows) EXPECT_EQ(snap(row.html)["title"], row.title) << row.html;
}

TEST(HtmlDom, QuotedGreaterThanEndsTheTagOnlyForTheDigest) {
    const json s = snap("<button title=\"a>b\">Go</button>");
    EXPECT_EQ(summary(s), "BUTTON button a>b button[data-som='1']");
    EXPECT_EQ(s["textDigest"], "b\" Go");
}

TEST(HtmlDom, LimitsOfElementsTextAndPage) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += "<button>b</button>";
    EXPECT_EQ(snap(many, 0)["interactiveCount"], 1);
    EXPECT_EQ(snap(many, 2)["interactiveCount"], 2);
    EXPECT_EQ(snap(many, 1000)["interactiveCount"], 250);
    EXPECT_EQ(snap(many, 1000)["interactiveElements"][249]["somId"], 250);

    // An element's own text is read from at most 120 bytes, cut back to a character start.
    const std::string long_text = "<button>" + std::string(119, 'x') + "\xC3\xA9tail</button>";
    EXPECT_EQ(snap(long_text)["interactiveElements"][0]["label"], std::string(119, 'x'));

    // The page is read up to 65536 bytes, the cut moved back to a character start.
    std::string page = std::string(65535, 'a') + "\xC3\xA9" + "<button>late</button>";
    page.resize(70000, 'z');
    const json s = snap(page);
    EXPECT_EQ(s["rawByteLength"], 70000);
    EXPECT_EQ(s["interactiveCount"], 0);
    EXPECT_EQ(s["textDigest"].get<std::string>(), std::string(4096, 'a'));
    EXPECT_EQ(s["compressedByteLength"], 4096);
}

TEST(HtmlDom, DigestKeepsFourThousandNinetySixCharactersAndInvalidBytes) {
    std::string words;
    for (int i = 0; i < 3000; ++i) words += "\xC3\xA9 ";
    const std::string digest = snap("<p>" + words + "</p>")["textDigest"];
    // 2048 two-byte letters and 2048 blanks, the last character being a blank.
    EXPECT_EQ(digest.size(), 6144u);
    EXPECT_TRUE(digest.ends_with("\xC3\xA9 "));
    EXPECT_EQ(snap("<b>\xFF ok</b>")["textDigest"], "\xFF ok");
}

TEST(HtmlDom, UrlIsRedacted) {
    EXPECT_EQ(snapshot_html_dom("<p>x</p>", "https://h.test/cb?code=1&Token=abc&x=2#frag", 64)["url"],
              "https://h.test/cb?code=1&Token=[REDACTED]&x=2#frag");
}

} // namespace
