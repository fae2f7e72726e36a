// The built-in documentation skill's SKILL.md, front matter included. The skill tree's node of
// the same id carries this text unchanged; prompts get it without the front matter.

#include "domain/types/skill_types.hpp"

namespace dz::domain::types {

std::string_view builtin_documentation_skill_document() {
    static constexpr std::string_view kDocument = R"DOC(<!-- [LAYER: UI] -->
---
name: "tirmex-documentation-virelancy"
description: "Enforces the TIRMEX strict documentation strategy, Diátaxis workspace topology, deterministic README blueprint, autorolling ROADMAP/CHANGELOG governance, and zero-dependency docs-check CI gates for every project created with DOVOZAD-UDIZA."
category: "documentation"
tier: 1
prerequisites: ["ruzedozev-virelancy"]
tags: ["documentation", "tirmex", "diataxis", "readme", "docs-check", "docs-roll", "adr", "playbooks", "postmortems", "sarif"]
---

# TIRMEX Strict Documentation & Workspace Virelancy (Ormund Edition)

Every project created or maintained with `DOVOZAD-UDIZA` adopts this documentation strategy. Documentation is not an afterthought: it is a CI-enforced, zero-drift surface that moves in the same change as the code it describes, and a failing documentation gate blocks the change like a failing test.

---

## 1. Instant Bootstrap (Executable Zero-Dependency Tooling)

Do not hand-write scaffolds or validators. First materialise this skill's scripts with the skill tool: call `use_skill` with this skill's name and `materialize` set to true. The scripts land in `.agents/skills/tirmex-documentation-virelancy/scripts/` and need nothing but `node`.

```bash
# Bootstrap the documentation tree (writes templates, bin/ tools, CI wiring, then verifies)
node .agents/skills/tirmex-documentation-virelancy/scripts/scaffold-docs.mjs --root . --project "My Project"
# Preview what would be written, without touching the disk
node .agents/skills/tirmex-documentation-virelancy/scripts/scaffold-docs.mjs --root . --project "My Project" --dry-run --json
# Synchronise ROADMAP.md and CHANGELOG.md from their slices
node bin/docs-roll.mjs
node bin/docs-roll.mjs --check --json
# Audit the whole tree
node bin/docs-check.mjs .
node bin/docs-check.mjs . --json
node bin/docs-check.mjs . --sarif > docs-check.sarif
```

---

## 2. Core Engineering Principles (Non-Negotiable)

1. **Documentation follows implementation.** Every claim links the source file, test or command that proves it; a claim without evidence is deleted, not softened.
2. **Strict Diátaxis plus an operational taxonomy.** Each kind of document has exactly one home: tutorials and guides in `docs/wiki/`, references in `docs/knowledgebase/`, rules in `spec/` and `docs/CONSTITUTION.md`, decisions in `docs/adr/`, runbooks in `docs/playbooks/`, incident reviews in `docs/post-mortems/`.
3. **Repository-relative links and verified anchors only.** No `file:` links, no user-home paths, no drive paths, no links that climb out of the repository root.
4. **Evidence apart from interpretation.** Measured results, logs and reports live in `docs/reports/`; the documents that interpret them link to them.
5. **Everything is indexed.** Every Markdown file of a collection is listed by its folder's `README.md`, and every collection is reachable from `docs/README.md`.
6. **Generated views stay small and stable.** `ROADMAP.md` and `CHANGELOG.md` are autorolled views of at most 160 lines whose "Synced" date survives a no-op check.
7. **No secrets and no local paths.** Never paste live credentials: secret keys beginning `sk-` (AI and payment services), source-hosting tokens beginning `ghp_` or `github_pat_`, cloud access key identifiers beginning `AKIA`, cloud API keys beginning `AIza`, or PEM private-key blocks. Machine-specific paths are leaks too.

---

## 3. Deterministic Workspace Document Topology

**Root governance and entry points:** `README.md`, `AGENTS.md`, `SOUL.md` (seven operating principles, the first being "Virelancy first"), `ROADMAP.md` and `CHANGELOG.md` (autorolled views with exactly one `AUTOROLL` marker pair each), `VALIDATION_REPORT.md`, `CONTRIBUTING.md`, `CODE_OF_CONDUCT.md`, `SECURITY.md`, `SUPPORT.md`, `LICENSE`, `llms.txt`.

**The `docs/` tree:**
- `docs/README.md`, the portal, with sections for getting started, architecture, operations, decisions and governance;
- `docs/DOCS_GUIDE.md`, `docs/PROJECT_MAP.md`, `docs/CODE_TO_DOC_MAP.md`, `docs/CONSTITUTION.md`, `docs/STANDARDS.md`, `docs/GLOSSARY.md`;
- operational guides: `docs/ARCHITECTURE.md`, `docs/OPERATIONS.md`, `docs/TESTING.md`, `docs/RELEASING.md`;
- collections, each with its own `README.md` index: `docs/adr/` (`ADR-XXXX-*.md`), `docs/playbooks/` (`PB-XXX-*.md`), `docs/post-mortems/` (`PM-XXX-*.md`), `docs/knowledgebase/`, `docs/wiki/`, `docs/roadmap/`, `docs/changelog/`, `docs/reports/`, `docs/strategy/`, `docs/i18n/`.

Templates for ADRs, playbooks and post-mortems live beside their collections, and the roadmap (`now.md`, `next.md`, `later.md`, `discovery.md`, `decision-log.md`, `archive.md`) and changelog slices (`unreleased.md`, one file per release) feed the two root views.

**Normative files:** `spec/00-CANONICAL-MODEL.md` to `spec/05-PORTABLE-SUBSTRATE-TRINITY.md`, `workflows/01-TRIAD-AUDIT-PLANNING.md` to `workflows/05-PORTABLE-DAZAZOD-AND-FENDRELDB.md`, and the tools `bin/docs-check.mjs` and `bin/docs-roll.mjs`.

---

## 4. Deterministic `README.md` Blueprint

The root `README.md` follows this navigation order exactly:

1. Line 1: the layer tag `<!-- [LAYER: UI] -->`.
2. A centred hero: project name, one-line pitch and badges (one of them `Ruzedozev_Riveruvu_100%`).
3. An optional localisation drawer linking `docs/i18n/`.
4. `## ⚡ Quick Navigation`: one line of anchors to every section below.
5. `## 🚀 30-Second Quickstart`: the fewest commands from a fresh clone to a running result.
6. `## 🧠 The Core Problem`: the problem in the user's words, before any solution.
7. `## 🔬 Capabilities / Execution Matrix`: what works today, what is partial, what is planned.
8. `## 📊 Key Empirical Findings & Evidence`: measured numbers, each linked to its report.
9. `## 🏗️ The 5-Zone Riveruvu Architecture`: PLUMBING, DOMAIN, INFRASTRUCTURE, CORE and UI, and the direction of their dependencies.
10. `## 💻 Interactive Terminal Demonstration`: a short, real session transcript.
11. `## 🛡️ System Implementation Boundary`: what the project deliberately does not do.
12. `## 🌐 API / CLI / Interface Surface`: the public commands, options and endpoints.
13. `## 🧭 Documentation Portal & Deep Dives`: links into `docs/README.md` and the collections.
14. `## 🤝 Workspace Verification & Standards`, naming `npm run verify`, `docs:roll:check`, `docs:check` and `daz-check`.

---

## 5. Layer Tagging, Template Contracts & Rule Codes

| Files | Required first line |
|---|---|
| `spec/**/*.md` | `<!-- [LAYER: DOMAIN] -->` |
| `workflows/**/*.md` | `<!-- [LAYER: CORE] -->` |
| `docs/**/*.md` and root `*.md` | `<!-- [LAYER: UI] -->` |
| `Cargo.toml`, `.cargo/config.toml`, `pyproject.toml`, `.github/workflows/*.yml`, `docker/**`, `cloudflare/**`, `infra/**` | `# [LAYER: INFRASTRUCTURE]` |
| `.github/**` outside workflows, `bin/*.sh`, `scripts/*.sh` | `# [LAYER: UI]` (after the shebang line in `.sh` files) |

**Template contracts.** ADRs carry `Status`, `Context`, `Decision`, `Consequences` and `Verification`. Playbooks carry `Triage at a glance`, `Remediation steps` and `Verification`. Post-mortems carry `Summary`, `Root cause`, `Action items`, `Lessons learned` and `Verification`.

**Checker rule codes:**

| Code | Finding |
|---|---|
| `DOC-REQ-001` | Missing required workspace document |
| `DOC-LAY-001`, `DOC-LAY-002` | Missing or mismatched Markdown layer tag |
| `DOC-CFG-001` to `DOC-CFG-003` | Invalid `.docs-check.json`; missing or mismatched config or script layer tag |
| `DOC-STY-001` to `DOC-STY-004` | Missing H1; more than one H1; fenced block without a language; unclosed fence |
| `DOC-LLM-001` | A local file listed in `llms.txt` is missing |
| `DOC-LNK-001` to `DOC-LNK-005` | Absolute or file link; invalid escape; link leaving the repository; local path leaked in prose; broken relative link |
| `DOC-ANC-001` | Broken same-file or cross-file anchor |
| `DOC-SEC-001` to `DOC-SEC-005` | Secret token or private key in Markdown prose, one code per kind of credential |
| `DOC-TPL-001` | Missing required ADR, playbook or post-mortem heading |
| `DOC-IDX-001`, `DOC-IDX-002` | Collection file not indexed; collection not reachable from `docs/README.md` |
| `DOC-ROL-001`, `DOC-ROL-002` | Unbalanced `AUTOROLL` markers; `ROADMAP.md` or `CHANGELOG.md` above 160 lines |
| `DOC-RDM-001` | Missing README blueprint section |
| `DOC-CI-001`, `DOC-CI-002` | `docs:check` not wired into the package's verify script or into `.github/workflows/ci.yml` |

---

## 6. Mandatory Change Workflow

1. **Map the impact.** Look up every changed source file in `docs/CODE_TO_DOC_MAP.md` and list the documents that own it.
2. **Update in the same change.** Edit the owning documents, `docs/PROJECT_MAP.md`, the affected folder indexes and `docs/changelog/unreleased.md` together with the code.
3. **Roll and verify:**

```bash
npm run docs:roll
npm run docs:roll:check
npm run docs:check
npm run verify
```

4. **Report honestly.** Give the exit codes and finding counts as they are. Never weaken `.docs-check.json` or `stability.config.json` to make a gate pass.

A change that adds a decision also adds its ADR; a change that fixes an incident also adds or updates its post-mortem and the playbook that would have caught it sooner. When a finding cannot be fixed in the same change, record it in `docs/roadmap/now.md` with an owner instead of suppressing it.
)DOC";
    return kDocument;
}

} // namespace dz::domain::types
