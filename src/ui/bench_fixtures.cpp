#include "ui/bench_fixtures.hpp"

namespace dz::ui::bench_fixtures {

const std::array<std::string_view, 5> kParserFixtures = {
    "```json\n{'file_path': 'src/main.rs', 'start_line': '10', trailing: True,}\n```",
    R"({"command": "npm test -s", "timeout": 5000 /* comment */ })",
    "```\n{\"query\": \"fn main\", \"case_sensitive\": false,}\n```",
    "{action: 'click', coordinates: [100, 200], target_id: 'btn-submit',}",
    R"({"patch": "--- a/file\n+++ b/file\n@@ -1,3 +1,3 @@\n-old\n+new\n", "dry_run": false})",
};

const std::array<std::string_view, 5> kRedactorFixtures = {
    "export OPENAI_API_KEY=sk-proj-abcdefghijklmnopqrstuvwxyz AWS=AKIAIOSFODNN7EXAMPLE",
    "GITHUB_TOKEN=ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa and auth=Bearer eyJhbGciOi",
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAx\n-----END RSA PRIVATE KEY-----",
    "Ordinary code sample: let answer = 42; print(answer) and no credentials here.",
    "curl -H 'Authorization: Bearer sk-ant-abcdefg' https://internal.svc.local/secret",
};

} // namespace dz::ui::bench_fixtures
