// Run targets: how the workspace's project can be run, read from its marker files.
#include "infrastructure/project_runner/project_runner_discovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"
#include "plumbing/env.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/project_run_diagnostics.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::json {
template <>
struct RecordTraits<dz::infrastructure::CustomRunTarget> {
    using C = dz::infrastructure::CustomRunTarget;
    static constexpr std::string_view name = "CustomRunTarget";
    // The strings are the keys of the saved JSON, so renaming one stops it from matching files
    // already written. Only `preview` is declared with a default.
    static constexpr auto fields =
        std::make_tuple(field("command", &C::command), field("cwd", &C::cwd), defaulted("preview", &C::preview));
};
} // namespace dz::plumbing::json

namespace dz::infrastructure {

namespace fs = std::filesystem;

namespace {

// Marker files are small; anything larger is treated as unreadable.
constexpr std::size_t kMarkerLimit = 1024 * 1024;

std::optional<std::string> read_marker(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging when the marker's name belongs to a FIFO without a
    // writer; the S_ISREG test then rejects it.
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st{};
    // Asks the open descriptor and not the path, so the checks apply to the very file that is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uint64_t>(st.st_size) > kMarkerLimit) return std::nullopt;
    std::string out;
    char buf[65536];
    while (true) {
        auto n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // Checked again while reading, as the file can grow after fstat. Exactly 1 MiB still
        // passes, and an empty file gives an empty string, not nullopt.
        if (out.size() > kMarkerLimit) return std::nullopt;
    }
    return out;
}

std::optional<std::string> read_text_marker(const fs::path& path) {
    auto bytes = read_marker(path);
    // Text that is not valid UTF-8 counts as unreadable, so the JSON parser and the Makefile scan
    // get well-formed text only.
    if (!bytes || !plumbing::utf8::is_valid(*bytes)) return std::nullopt;
    return bytes;
}

bool path_exists(const fs::path& path) {
    // With an error code the test does not throw; a path that cannot be examined, or a dangling
    // link, counts as absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

struct PackageManager {
    std::string_view run_prefix;
    std::string_view test_command;
    bool npm = false;
};

PackageManager package_manager(const fs::path& root) {
    // The first lock file in this order wins when several are present; npm is the fallback, with
    // or without a lock file of its own. The views point at string literals, so they outlive the
    // returned struct.
    if (path_exists(root / "bun.lockb") || path_exists(root / "bun.lock")) return {"bun run", "bun test"};
    if (path_exists(root / "pnpm-lock.yaml")) return {"pnpm run", "pnpm test"};
    if (path_exists(root / "yarn.lock")) return {"yarn", "yarn test"};
    return {"npm run", "npm test", true};
}

// Missing text, a parse error or a missing `scripts` object yields no script targets, yet the test
// target at the end is still added.
void add_package_targets(const fs::path& root, std::vector<nlohmann::json>& out) {
    auto manager = package_manager(root);
    if (auto text = read_text_marker(root / "package.json")) {
        auto document = plumbing::json::parse_value(*text);
        if (document && document->is_object()) {
            auto scripts = document->find("scripts");
            if (scripts != document->end() && scripts->is_object()) {
                struct Script {
                    std::string_view name;
                    std::string_view id;
                    std::string_view label;
                };
                for (const auto& s : {Script{"dev", "npm-dev", "Development Server"},
                                      Script{"start", "npm-start", "Start App"},
                                      Script{"preview", "npm-preview", "Preview Build"}}) {
                    auto it = scripts->find(s.name);
                    if (it == scripts->end() || !it->is_string()) continue;
                    // npm has a short form for `start`: `npm start`, while `dev` becomes `npm run
                    // dev`. With yarn the prefix has no `run`, giving `yarn start`.
                    auto command = (manager.npm && s.name == "start")
                                       ? std::string("npm start")
                                       : fmt::format("{} {}", manager.run_prefix, s.name);
                    auto preview =
                        plumbing::infer_node_script_preview_url(s.name, it->get<std::string>(), *document);
                    std::optional<std::string_view> preview_view;
                    // A view into `preview`, which must live until `build_run_target` has copied
                    // the text into its JSON.
                    if (preview) preview_view = *preview;
                    out.push_back(build_run_target(s.id, fmt::format("{} ({})", s.label, command), command, ".",
                                                   preview_view, "command"));
                }
            }
        }
    }
    out.push_back(build_run_target("npm-test", fmt::format("Node Test Suite ({})", manager.test_command),
                                   manager.test_command, ".", std::nullopt, "command"));
}

void add_fixed(std::vector<nlohmann::json>& out, std::string_view id, std::string_view title,
               std::string_view command, std::string_view cwd = ".",
               std::optional<std::string_view> preview = std::nullopt, std::string_view kind = "command") {
    out.push_back(build_run_target(id, title, command, cwd, preview, kind));
}

// Whether a line of the Makefile declares `name` as a target.
bool makefile_declares(std::string_view text, std::string_view name) {
    // Only the words before a line's first colon count: `run dev: build` declares `run` and `dev`
    // but not `build`, and `.PHONY: run` does not declare `run`. Lines starting with a tab are
    // recipe commands and may contain colons of their own.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.front() == '\t' || line.front() == '#') continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // `run := fast` assigns a variable, so it must not pass for a target.
        if (colon + 1 < line.size() && line[colon + 1] == '=') continue;
        auto before = line.substr(0, colon);
        std::size_t i = 0;
        std::size_t start = std::string_view::npos;
        // Compares whole words, so `run` is not found in `run-all: build`.
        auto check = [&](std::size_t stop) { return before.substr(start, stop - start) == name; };
        while (i < before.size()) {
            auto step = plumbing::utf8::decode_at(before, i);
            bool space = step.valid && plumbing::utf8::is_white_space(step.code_point);
            if (space && start != std::string_view::npos) {
                if (check(i)) return true;
                start = std::string_view::npos;
            } else if (!space && start == std::string_view::npos) {
                start = i;
            }
            i += step.length;
        }
        // The last word has no space behind it, so the loop leaves it unchecked; in `run: build`
        // it is the only one.
        if (start != std::string_view::npos && check(before.size())) return true;
    }
    return false;
}

void add_app_bundles(const fs::path& root, std::vector<nlohmann::json>& out) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    // A read error midway ends the scan but keeps the names found so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().native();
        if (!plumbing::utf8::is_valid(name) || name.size() < 4 || !name.ends_with(".app") || name.starts_with('.')) {
            continue;
        }
        std::error_code entry_ec;
        if (!fs::is_directory(it->path(), entry_ec)) continue;
        if (!is_file(it->path() / "Contents" / "Info.plist")) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    // Cut after sorting, so which eight remain depends on the names and not on the directory's
    // order.
    if (names.size() > 8) names.resize(8);
    for (const auto& name : names) {
        std::string_view stem = name;
        while (stem.ends_with(".app")) stem.remove_suffix(4);
        // One "-" per character that is not an ASCII letter or digit, whatever its bytes.
        std::string char_slug;
        // `My Café.app` has the stem `My Café` and gives `my-caf-`: the space and the two-byte é
        // turn into one dash each.
        for (std::size_t i = 0; i < stem.size();) {
            auto step = plumbing::utf8::decode_at(stem, i);
            char c = stem[i];
            char_slug.push_back(step.length == 1 && plumbing::is_ascii_alnum(c) ? plumbing::ascii_lower_char(c) : '-');
            i += step.length;
        }
        // The command uses the full name, not the stem. `./` keeps a name that starts with a dash
        // from being read as an option of `open`, and the quoting keeps spaces inside one
        // argument.
        add_fixed(out, "app-" + char_slug, "Launch " + name,
                  "open -W " + plumbing::shell_lexer::quote("./" + name));
    }
}

} // namespace

nlohmann::json build_run_target(std::string_view id, std::string_view title, std::string_view command,
                                std::string_view cwd, std::optional<std::string_view> preview,
                                std::string_view kind) {
    nlohmann::json target = nlohmann::json::object();
    target["id"] = id;
    target["title"] = title;
    target["name"] = command.empty() ? title : command;
    target["command"] = command;
    target["cwd"] = cwd;
    target["workingDirectory"] = cwd;
    target["kind"] = kind;
    if (preview) target["preview"] = *preview;
    // The title is left out, so rewording it keeps the revision: `cargo-test` hashes
    // `cargo-test|command|cargo test|.|`. A missing preview and an empty one hash alike.
    target["revision"] = plumbing::fnv1a_32_hex(
        fmt::format("{}|{}|{}|{}|{}", id, kind, command, cwd, preview.value_or(std::string_view())));
    return target;
}

std::optional<fs::path> run_configs_path(const fs::path& root) {
    auto home = plumbing::env::get("HOME");
    if (!home) return std::nullopt;
    std::error_code ec;
    // Resolved first, so a workspace opened through a link and by its real path shares one file.
    // If that fails, the path is hashed as given.
    auto canonical = fs::canonical(root, ec);
    const auto& hashed = ec ? root : canonical;
    // The file name depends on this decoding and hash: change either and commands saved earlier
    // are no longer found.
    auto key = plumbing::fnv1a_32_hex(plumbing::utf8::decode_lossy(hashed.native()));
    return fs::path(*home) / ".vaveviv" / "run-configs" / (key + ".json");
}

std::optional<CustomRunTarget> read_custom_run_target(const fs::path& file) {
    auto text = read_text_marker(file);
    if (!text) return std::nullopt;
    auto record = plumbing::json::read_record<CustomRunTarget>(*text);
    if (!record) return std::nullopt;
    return *record;
}

// Targets are appended in the order of the numbered steps, and the caller gets them in that order.
// The project kinds do not exclude one another: a workspace with both `package.json` and `go.mod`
// gets targets for both.
std::vector<nlohmann::json> discover_run_targets(const fs::path& root, const std::optional<CustomRunTarget>& custom,
                                                 const RunTargetDiscoveryOptions& options) {
    std::vector<nlohmann::json> out;

    // 1. The custom command.
    auto saved = custom;
    if (!saved) {
        // The saved file is read only when the caller passes no custom target, so a passed one
        // wins over what is on disk.
        if (auto path = run_configs_path(root)) saved = read_custom_run_target(*path);
    }
    if (saved) {
        std::optional<std::string_view> preview;
        if (saved->preview) preview = *saved->preview;
        add_fixed(out, "custom", "Custom Run Command", saved->command, saved->cwd, preview);
    }

    // 2. Package scripts.
    if (path_exists(root / "package.json")) add_package_targets(root, out);

    // 3. The built-in static preview.
    if (is_file(root / "index.html")) {
        // At most one static target is offered: the root page comes before `public`, and that
        // before `dist`. The empty command goes with kind `static`, and the working directory
        // names the page's folder.
        add_fixed(out, "web-preview", "Built-in Web Preview (index.html)", "", ".", "http://127.0.0.1:4173/", "static");
    } else if (is_file(root / "public" / "index.html")) {
        add_fixed(out, "web-preview-public", "Built-in Web Preview (public/index.html)", "", "public",
                  "http://127.0.0.1:4173/", "static");
    } else if (is_file(root / "dist" / "index.html")) {
        add_fixed(out, "web-preview-dist", "Built-in Web Preview (dist/index.html)", "", "dist",
                  "http://127.0.0.1:4173/", "static");
    }

    // 4. Rust.
    if (path_exists(root / "Cargo.toml")) {
        add_fixed(out, "cargo-run", "Run Rust App (cargo run)", "cargo run");
        add_fixed(out, "cargo-test", "Rust Test Suite (cargo test)", "cargo test");
        if (path_exists(root / "src" / "core" / "flight_runner.rs")) {
            add_fixed(out, "flight-suite", "Agent Flight Verification (--flight)", "cargo run -- --flight");
        }
    }

    // 5. Swift.
    if (path_exists(root / "native" / "Package.swift")) {
        // A package under `native` takes the place of one at the root, and its command has to run
        // in that folder.
        add_fixed(out, "swift-native-test", "Native macOS AppKit Tests (swift test)", "swift test", "native");
    } else if (path_exists(root / "Package.swift")) {
        add_fixed(out, "swift-test", "Swift Package Tests (swift test)", "swift test");
    }

    // 6. Django.
    if (is_file(root / "manage.py")) {
        add_fixed(out, "django-runserver", "Django Dev Server (manage.py runserver)",
                  "python3 manage.py runserver 127.0.0.1:8000", ".", "http://127.0.0.1:8000");
    }

    // 7. A Python entry file.
    for (std::string_view stem : {"main", "app", "server"}) {
        auto file = fmt::format("{}.py", stem);
        if (!is_file(root / file)) continue;
        std::optional<std::string_view> preview;
        // An unreadable file still becomes a target, only without a preview.
        if (auto text = read_text_marker(root / file)) {
            auto lower = plumbing::ascii_lower(*text);
            // A plain search of the lowercased text, so a mention in a comment counts as well. A
            // file that names both FastAPI and Flask gets port 8000, as this test comes first.
            if (lower.find("fastapi") != std::string::npos || lower.find("uvicorn") != std::string::npos) {
                preview = "http://127.0.0.1:8000";
            } else if (lower.find("flask") != std::string::npos) {
                preview = "http://127.0.0.1:5000";
            }
        }
        add_fixed(out, fmt::format("python-{}", stem), fmt::format("Run Python ({})", file), "python3 " + file, ".",
                  preview);
        // Only the first entry file counts: with `main.py` present, `app.py` and `server.py` are
        // not looked at.
        break;
    }

    // 8. Go.
    if (path_exists(root / "go.mod")) {
        add_fixed(out, "go-run", "Run Go App (go run .)", "go run .");
        add_fixed(out, "go-test", "Go Test Suite (go test ./...)", "go test ./...");
    }

    // 9. Makefile targets.
    if (path_exists(root / "Makefile")) {
        if (auto text = read_text_marker(root / "Makefile")) {
            struct MakeTarget {
                std::string_view name;
                std::string_view id;
                std::string_view title;
            };
            for (const auto& t : {MakeTarget{"run", "make-run", "Run Project (make run)"},
                                  MakeTarget{"dev", "make-dev", "Development Target (make dev)"},
                                  MakeTarget{"open", "make-open", "Launch App (make open)"}}) {
                // A Makefile with `open` and `run` but no `dev` yields two targets, in the order
                // of this list and not of the file.
                if (makefile_declares(*text, t.name)) add_fixed(out, t.id, t.title, fmt::format("make {}", t.name));
            }
        }
    }

    // 10. Application bundles.
    if (options.app_bundles) add_app_bundles(root, out);

    // 11. Always something to run.
    if (out.empty()) add_fixed(out, "workspace-status", "Workspace Status Check", "git status --short");
    return out;
}

} // namespace dz::infrastructure
