#!/usr/bin/env node
/** [LAYER: UI] */
// Deterministic Project Scaffolder.
//
// Lays out a project's documentation tree (55 template documents), copies the checker and
// the autoroller from this script's own folder into bin/, wires both into package.json and a
// CI workflow, and then proves the result: the roll, the roll check, the checker and the
// node tests all run in the target with this same node. Existing files are kept unless
// --force; every write goes to a temporary sibling first and is renamed into place.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const USAGE = 'Usage: node scaffold-docs.mjs --root <project-dir> [--project <Name>] [--dry-run] [--force] [--json]';
const TEMP_MARK = '.scaftmp-';
const UI = '<!-- [LAYER: UI] -->';
const DOMAIN = '<!-- [LAYER: DOMAIN] -->';
const CORE = '<!-- [LAYER: CORE] -->';
const AUTOROLL = '<!-- AUTOROLL:START -->\n<!-- AUTOROLL:END -->';
const SELF_DIR = path.dirname(fileURLToPath(import.meta.url));

class ScaffoldFailure extends Error {}

// A flag's value is the next argument unless that begins with "--".
function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--root' || a === '--project') {
      const next = argv[i + 1];
      if (next !== undefined && !next.startsWith('--')) {
        opts[a.slice(2)] = next;
        i += 1;
      }
    } else if (a.startsWith('--')) {
      opts[a.slice(2)] = true;
    }
  }
  return opts;
}

// GitHub's heading slug, as the checker computes it.
function slugify(text) {
  return text.toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
}

const md = (layer, title, ...blocks) => `${layer}\n\n# ${title}\n\n${blocks.join('\n\n')}\n`;

// ---------------------------------------------------------------- templates

const COLLECTIONS = [
  ['adr', 'Architecture Decision Records', 'Decisions and their reasons, one file per decision named `ADR-XXXX-*.md`.', [['ADR-0000-template.md', 'ADR template']]],
  ['playbooks', 'Playbooks', 'Runbooks for known situations, one file per playbook named `PB-XXX-*.md`.', [['PB-000-template.md', 'Playbook template']]],
  ['post-mortems', 'Post-Mortems', 'Blameless incident reviews, one file per incident named `PM-XXX-*.md`.', [['PM-000-template.md', 'Post-mortem template']]],
  ['knowledgebase', 'Knowledgebase', 'Reference material: facts to look up, not steps to follow.', []],
  ['wiki', 'Wiki', 'Tutorials and how-to guides.', [['GETTING_STARTED.md', 'Getting started']]],
  ['roadmap', 'Roadmap', 'The horizon files that feed the root `ROADMAP.md`. Edit them, then run `npm run docs:roll`.', null],
  ['changelog', 'Changelog', 'The changelog slices that feed the root `CHANGELOG.md`. Add entries to `unreleased.md`, then run `npm run docs:roll`.', null],
  ['reports', 'Reports', 'Measured evidence: benchmark runs, audits and validation logs. Interpretation lives elsewhere and links here.', []],
  ['strategy', 'Strategy', 'Where the project is going and why; the roadmap records the steps.', []],
  ['i18n', 'Localisation', 'Translations of the entry documents, one folder per language.', []],
];

const README_SECTIONS = [
  ['⚡ Quick Navigation', null],
  ['🚀 30-Second Quickstart', 'From a fresh clone:\n\n```bash\nnpm run verify\n```'],
  ['🧠 The Core Problem', 'Describe the problem in the words of the people who have it, before any solution.'],
  ['🔬 Capabilities / Execution Matrix', '| Capability | State |\n|---|---|\n| Documentation gate | Works today |'],
  ['📊 Key Empirical Findings & Evidence', 'Each number here links to its report in [docs/reports/](docs/reports/README.md).'],
  ['🏗️ The 5-Zone Riveruvu Architecture', 'PLUMBING, DOMAIN, INFRASTRUCTURE, CORE and UI; dependencies point inward. See [the architecture guide](docs/ARCHITECTURE.md).'],
  ['💻 Interactive Terminal Demonstration', '```text\n$ npm run docs:check\ndocs:check OK\n```'],
  ['🛡️ System Implementation Boundary', 'What the project deliberately does not do is listed in [the constitution](docs/CONSTITUTION.md).'],
  ['🌐 API / CLI / Interface Surface', 'The public commands, options and endpoints are listed in [the knowledgebase](docs/knowledgebase/README.md).'],
  ['🧭 Documentation Portal & Deep Dives', 'Start at [the documentation portal](docs/README.md).'],
  ['🤝 Workspace Verification & Standards', 'Run `npm run verify` before every change: it runs `docs:roll:check` and `docs:check`; the methodology gate `daz-check` runs in CI where configured. The rules are in [the standards](docs/STANDARDS.md).'],
];

function readme(p) {
  const nav = README_SECTIONS.slice(1).map(([t]) => `[${t.replace(/^\S+\s+/, '')}](#${slugify(t)})`).join(' · ');
  const hero = [
    '<div align="center">',
    '',
    `<strong>${p}</strong>`,
    '',
    `${p}: one sentence on what it does and for whom.`,
    '',
    '`Ruzedozev_Riveruvu_100%` `docs-check passing` `roll synchronized`',
    '',
    '</div>',
    '',
    'Other languages: [docs/i18n/](docs/i18n/README.md)',
  ].join('\n');
  const sections = README_SECTIONS.map(([t, body]) => `## ${t}\n\n${body ?? nav}`);
  return md(UI, p, hero, ...sections);
}

function templates(p, date) {
  const t = {};
  t['README.md'] = readme(p);
  t['AGENTS.md'] = md(UI, `${p} Agent Guide`, 'Rules for coding agents working in this repository.', '1. Read [the documentation portal](docs/README.md) and [the constitution](docs/CONSTITUTION.md) first.\n2. Change documentation in the same change as the code it describes.\n3. Run `npm run verify` and report its exit code honestly.');
  t['SOUL.md'] = md(UI, `${p} Soul`, 'Seven operating principles:', '1. **Virelancy first.** Verified evidence before claims.\n2. **Small steps.** Each change is reviewable on its own.\n3. **One home per fact.** Link instead of copying.\n4. **Honest reports.** Failures are stated, not softened.\n5. **Reversible work.** Every change can be undone.\n6. **Quiet tools.** Tools print one line unless asked for more.\n7. **Respect for readers.** Write for the next person.');
  t['ROADMAP.md'] = md(UI, `${p} Roadmap`, 'Generated from [the roadmap horizons](docs/roadmap/README.md) by `npm run docs:roll`; edit the horizon files, not this view.', AUTOROLL);
  t['CHANGELOG.md'] = md(UI, `${p} Changelog`, 'Generated from [the changelog slices](docs/changelog/README.md) by `npm run docs:roll`; add entries to the unreleased slice, not to this view.', AUTOROLL);
  t['VALIDATION_REPORT.md'] = md(UI, `${p} Validation Report`, 'The latest verification run: commands, exit codes and finding counts, as they were.', '| Command | Exit code | Findings |\n|---|---|---|\n| `npm run verify` | not run yet | not run yet |');
  t['CONTRIBUTING.md'] = md(UI, `Contributing to ${p}`, 'Follow [the change workflow](workflows/02-IMPLEMENTATION-LOOP.md), keep documents in step with code, and run `npm run verify` before asking for review.');
  t['CODE_OF_CONDUCT.md'] = md(UI, 'Code of Conduct', 'Be kind, be precise, and assume good intent. Report problems to the maintainers through [the support page](SUPPORT.md).');
  t['SECURITY.md'] = md(UI, 'Security Policy', 'Report vulnerabilities privately to the maintainers; never in a public issue. Never paste credentials into documentation: the documentation gate fails on them.');
  t['SUPPORT.md'] = md(UI, 'Support', 'Questions go to the issue tracker; start with [the wiki](docs/wiki/README.md).');
  t.LICENSE = `MIT License\n\nCopyright (c) ${date.slice(0, 4)} ${p} contributors\n\nPermission is hereby granted, free of charge, to any person obtaining a copy of this software and associated documentation files (the "Software"), to deal in the Software without restriction, including without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the following conditions:\n\nThe above copyright notice and this permission notice shall be included in all copies or substantial portions of the Software.\n\nTHE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n`;
  t['llms.txt'] = `# ${p}\n\n> ${p}: documentation entry points for language models.\n\n## Docs\n\n- [README](README.md): overview and quickstart\n- [Documentation portal](docs/README.md): every collection\n- [Project map](docs/PROJECT_MAP.md): where things live\n`;

  const portal = [
    '## Getting Started\n\n- [Documentation guide](DOCS_GUIDE.md)\n- [Glossary](GLOSSARY.md)\n- [Wiki](wiki/README.md)',
    '## Architecture\n\n- [Architecture](ARCHITECTURE.md)\n- [Project map](PROJECT_MAP.md)\n- [Code to documentation map](CODE_TO_DOC_MAP.md)\n- [Knowledgebase](knowledgebase/README.md)',
    '## Operations\n\n- [Operations](OPERATIONS.md)\n- [Testing](TESTING.md)\n- [Releasing](RELEASING.md)\n- [Playbooks](playbooks/README.md)\n- [Post-mortems](post-mortems/README.md)\n- [Reports](reports/README.md)',
    '## Decisions\n\n- [Architecture decision records](adr/README.md)\n- [Roadmap](roadmap/README.md)\n- [Changelog](changelog/README.md)\n- [Strategy](strategy/README.md)',
    '## Governance\n\n- [Constitution](CONSTITUTION.md)\n- [Standards](STANDARDS.md)\n- [Localisation](i18n/README.md)',
  ];
  t['docs/README.md'] = md(UI, `${p} Documentation Portal`, 'Every document of the project is reachable from here.', ...portal);
  t['docs/DOCS_GUIDE.md'] = md(UI, 'Documentation Guide', 'How documentation is written here: each kind of document has one home, every claim links its evidence, and `npm run docs:check` enforces the rules. The rule codes are listed by `node bin/docs-check.mjs . --sarif`.');
  t['docs/PROJECT_MAP.md'] = md(UI, 'Project Map', 'Where things live.', '| Path | Purpose |\n|---|---|\n| `docs/` | Documentation |\n| `spec/` | Normative rules |\n| `workflows/` | How work is done |\n| `bin/` | Documentation tools |');
  t['docs/CODE_TO_DOC_MAP.md'] = md(UI, 'Code to Documentation Map', 'Which documents own which source files. Look a changed file up here before every change.', '| Source | Owning documents |\n|---|---|\n| `bin/docs-check.mjs` | [Standards](STANDARDS.md) |\n| `bin/docs-roll.mjs` | [Releasing](RELEASING.md) |');
  t['docs/CONSTITUTION.md'] = md(UI, `${p} Constitution`, 'The rules that outrank every other document. Changing one needs a decision record in [adr/](adr/README.md).', '1. Documentation follows implementation.\n2. Gates are never weakened to pass.\n3. Nothing secret or machine-specific is written down.');
  t['docs/STANDARDS.md'] = md(UI, 'Documentation Standards', 'Layer tags on line 1, one H1 per file, a language on every fenced block, repository-relative links with verified anchors, and every collection indexed.');
  t['docs/GLOSSARY.md'] = md(UI, 'Glossary', '| Term | Meaning |\n|---|---|\n| Autoroll | Regenerating the root views from their slices |\n| Horizon | One of Now, Next, Later and Discovery |\n| Slice | One changelog file in `docs/changelog/` |');
  t['docs/ARCHITECTURE.md'] = md(UI, 'Architecture', 'Five zones: PLUMBING, DOMAIN, INFRASTRUCTURE, CORE and UI. Dependencies point inward, never outward.');
  t['docs/OPERATIONS.md'] = md(UI, 'Operations', 'How the project is run and watched. Known situations have [playbooks](playbooks/README.md).');
  t['docs/TESTING.md'] = md(UI, 'Testing', 'Run `npm run verify`: the documentation gate and its node tests run offline with plain `node`.');
  t['docs/RELEASING.md'] = md(UI, 'Releasing', 'Roll the unreleased changes into a versioned slice:', '```bash\nnode bin/docs-roll.mjs --release 1.0.0\n```');

  for (const [dir, title, intro, members] of COLLECTIONS) {
    if (members === null) {
      t[`docs/${dir}/README.md`] = md(UI, title, intro, '[Back to the portal](../README.md)', AUTOROLL);
    } else {
      const list = members.length ? members.map(([f, label]) => `- [${label}](${f})`).join('\n') : '_No entries yet._';
      t[`docs/${dir}/README.md`] = md(UI, title, intro, '[Back to the portal](../README.md)', `## Index\n\n${list}`);
    }
  }
  t['docs/adr/ADR-0000-template.md'] = md(UI, 'ADR-0000: Title of the Decision', '## Status\n\nProposed', '## Context\n\nWhat forces the decision.', '## Decision\n\nWhat was decided.', '## Consequences\n\nWhat becomes easier and what becomes harder.', '## Verification\n\nHow to check that the decision holds.');
  t['docs/playbooks/PB-000-template.md'] = md(UI, 'PB-000: Name of the Situation', '## Triage at a glance\n\nSymptoms and first checks.', '## Remediation steps\n\n1. First step.', '## Verification\n\nHow to confirm the situation is resolved.');
  t['docs/post-mortems/PM-000-template.md'] = md(UI, 'PM-000: Name of the Incident', '## Summary\n\nWhat happened, in two sentences.', '## Root cause\n\nWhy it happened.', '## Action items\n\n- [ ] One owner and one date per item.', '## Lessons learned\n\nWhat changes from now on.', '## Verification\n\nHow the fixes were proven.');
  t['docs/wiki/GETTING_STARTED.md'] = md(UI, 'Getting Started', `Clone ${p}, then run:`, '```bash\nnpm run verify\n```', 'Back to [the wiki](README.md).');

  const horizon = (title, intro, items) => md(UI, title, intro, ...items);
  t['docs/roadmap/now.md'] = horizon('Now', 'Active work, at most three items.', ['### 1. Documentation baseline\n- **Status:** Active\n- **Goal:** Keep the documentation gate green on every change.']);
  t['docs/roadmap/next.md'] = horizon('Next', 'Work ready to start when Now has room.', ['### 1. First release\n- **Status:** Planned\n- **Goal:** Roll the unreleased changes into the first versioned slice.']);
  t['docs/roadmap/later.md'] = horizon('Later', 'Planned work without a date.', []);
  t['docs/roadmap/discovery.md'] = horizon('Discovery', 'Open questions under investigation.', ['### 1. Documentation audience\n- **Status:** Investigating\n- **Question:** Who reads which document first?']);
  t['docs/roadmap/decision-log.md'] = md(UI, 'Decision Log', 'Newest decisions first.', `### ${date} — Adopt the documentation strategy\n- **Decision:** Documentation is gated like code.\n- **Reason:** Drift between code and documents is found too late otherwise.\n- **Impact:** Every change runs the documentation checks.`);
  t['docs/roadmap/archive.md'] = md(UI, 'Roadmap Archive', 'Items rolled out of the horizons, newest sections last.');
  t['docs/changelog/unreleased.md'] = md(UI, 'Unreleased', 'Changes merged since the last release, newest last.', '### Security & Hardening', '### Added\n\n- **Documentation baseline**: the documentation tree, its checker and its autoroller.', '### Changed', '### Fixed');

  const spec = [
    ['00-CANONICAL-MODEL', 'Canonical Model', 'The entities of the project and their invariants.'],
    ['01-LAYER-CONTRACTS', 'Layer Contracts', 'What each of the five zones may depend on.'],
    ['02-DOCUMENTATION-CONTRACT', 'Documentation Contract', 'The documentation rules the gate enforces.'],
    ['03-VERIFICATION-GATES', 'Verification Gates', 'The checks a change passes before it is merged.'],
    ['04-CHANGE-GOVERNANCE', 'Change Governance', 'Who decides what, and where it is recorded.'],
    ['05-PORTABLE-SUBSTRATE-TRINITY', 'Portable Substrate Trinity', 'Code, documents and checks travel together.'],
  ];
  for (const [file, title, body] of spec) t[`spec/${file}.md`] = md(DOMAIN, `${title}`, body);
  const flows = [
    ['01-TRIAD-AUDIT-PLANNING', 'Triad Audit Planning', 'Map the impact, plan the change, name the evidence.'],
    ['02-IMPLEMENTATION-LOOP', 'Implementation Loop', 'Change code and documents together; roll and verify.'],
    ['03-VERIFICATION-AND-EVIDENCE', 'Verification and Evidence', 'Record exit codes and finding counts in the validation report.'],
    ['04-RELEASE-AND-ROLL', 'Release and Roll', 'Roll the unreleased slice into a versioned one.'],
    ['05-PORTABLE-DAZAZOD-AND-FENDRELDB', 'Portable Dazazod and Fendreldb', 'Carry the workflow to a new repository unchanged.'],
  ];
  for (const [file, title, body] of flows) t[`workflows/${file}.md`] = md(CORE, `${title}`, body);
  return t;
}

const CI_YML = `# [LAYER: INFRASTRUCTURE]
name: ci
on: [push, pull_request]
jobs:
  verify:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - uses: actions/setup-node@v4
        with:
          node-version: "22"
      - run: npm run verify
`;

const NODE_TEST = `/** [LAYER: UI] */
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const run = (script, args) =>
  spawnSync(process.execPath, [path.join(root, 'bin', script), ...args], { cwd: root, encoding: 'utf8' });

test('the roll check reports ok with no invariant errors', () => {
  const result = run('docs-roll.mjs', ['--check', '--json', '--root', root]);
  const report = JSON.parse(result.stdout);
  assert.equal(report.ok, true);
  assert.deepEqual(report.invariantErrors, []);
  assert.equal(result.status, 0);
});

test('the docs check passes with zero errors and a clean SARIF log', () => {
  const json = run('docs-check.mjs', [root, '--json']);
  assert.equal(JSON.parse(json.stdout).errorCount, 0);
  assert.equal(json.status, 0);
  const sarif = JSON.parse(run('docs-check.mjs', [root, '--sarif']).stdout);
  assert.equal(sarif.version, '2.1.0');
  assert.deepEqual(sarif.runs[0].results, []);
});
`;

// ---------------------------------------------------------------- writing

// The real folder that will hold `rel`, made when missing; refused when it lies outside the
// real target (a folder on the way planted as a link).
function preparedDir(root, rel) {
  const realRoot = fs.realpathSync(root);
  const wanted = path.dirname(path.join(realRoot, rel));
  fs.mkdirSync(wanted, { recursive: true });
  const dir = fs.realpathSync(wanted);
  if (dir !== realRoot && !dir.startsWith(realRoot + path.sep)) {
    throw new ScaffoldFailure(`refusing to write outside the target: ${rel}`);
  }
  return dir;
}

// Writes through a temporary sibling and a rename, so a link planted at the target is
// replaced, never written through.
function writeAtomic(root, rel, content) {
  const dir = preparedDir(root, rel);
  const temp = path.join(dir, `${TEMP_MARK}${process.pid}-${Date.now()}-${path.basename(rel)}`);
  try {
    const fd = fs.openSync(temp, 'wx', 0o644);
    try {
      fs.writeFileSync(fd, content);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, path.join(dir, path.basename(rel)));
  } catch (e) {
    fs.rmSync(temp, { force: true });
    throw new ScaffoldFailure(`could not write ${rel}: ${e.message}`);
  }
}

function present(root, rel) {
  try {
    fs.lstatSync(path.join(root, rel));
    return true;
  } catch {
    return false;
  }
}

const VERIFY_TAIL = 'npm run docs:roll:check && npm run docs:check';
const SCRIPTS = {
  'docs:check': 'node bin/docs-check.mjs .',
  'docs:roll': 'node bin/docs-roll.mjs',
  'docs:roll:check': 'node bin/docs-roll.mjs --check && node --test bin/docs-check.test.mjs',
};

// The package.json text after merging, or null when nothing changes. Existing scripts are
// never replaced; "verify" only gets the documentation gate appended.
function mergedPackage(root, projectName) {
  let pkg;
  let before = null;
  if (present(root, 'package.json')) {
    before = fs.readFileSync(path.join(root, 'package.json'), 'utf8');
    try {
      pkg = JSON.parse(before);
    } catch (e) {
      throw new ScaffoldFailure(`package.json is not valid JSON: ${e.message}`);
    }
    if (pkg === null || typeof pkg !== 'object' || Array.isArray(pkg)) throw new ScaffoldFailure('package.json is not a JSON object');
  } else {
    pkg = { name: projectName.toLowerCase().replace(/[^a-z0-9-]+/g, '-'), version: '0.1.0', private: true, type: 'module' };
  }
  const scripts = pkg.scripts && typeof pkg.scripts === 'object' && !Array.isArray(pkg.scripts) ? pkg.scripts : {};
  for (const [name, command] of Object.entries(SCRIPTS)) if (!(name in scripts)) scripts[name] = command;
  if (typeof scripts.verify !== 'string') scripts.verify = VERIFY_TAIL;
  else if (!scripts.verify.includes('docs:check')) scripts.verify = `${scripts.verify} && ${VERIFY_TAIL}`;
  pkg.scripts = scripts;
  const after = `${JSON.stringify(pkg, null, 2)}\n`;
  return after === before ? null : after;
}

function verify(root) {
  const env = { ...process.env };
  // A test runner's marker would make the nested node tests report to the wrong parent.
  delete env.NODE_TEST_CONTEXT;
  const steps = [
    ['roll', ['bin/docs-roll.mjs']],
    ['roll check', ['bin/docs-roll.mjs', '--check']],
    ['check', ['bin/docs-check.mjs', '.']],
    ['tests', ['--test', 'bin/docs-check.test.mjs']],
  ];
  for (const [, args] of steps) {
    const r = spawnSync(process.execPath, args, { cwd: root, env, encoding: 'utf8' });
    if (r.status !== 0) {
      const detail = `${r.stderr || ''}${r.stdout || ''}`.trim();
      throw new ScaffoldFailure(`verification failed: node ${args.join(' ')} exited with ${r.status ?? r.signal}${detail ? `\n${detail}` : ''}`);
    }
  }
  // Any failure above ends the scaffolder, so reaching here means all three were proven.
  return { roll: true, check: true, test: true };
}

function run(opts) {
  const root = path.resolve(typeof opts.root === 'string' ? opts.root : '.');
  const projectName = typeof opts.project === 'string' ? opts.project : path.basename(root);
  const dryRun = opts['dry-run'] === true;
  const force = opts.force === true;
  const date = new Date().toISOString().slice(0, 10);
  if (!dryRun) fs.mkdirSync(root, { recursive: true });

  const files = Object.entries(templates(projectName, date));
  for (const tool of ['docs-check.mjs', 'docs-roll.mjs']) {
    const source = path.join(SELF_DIR, tool);
    if (present(SELF_DIR, tool) && fs.lstatSync(source).isFile()) files.push([`bin/${tool}`, fs.readFileSync(source, 'utf8')]);
  }
  files.push(['.github/workflows/ci.yml', CI_YML], ['bin/docs-check.test.mjs', NODE_TEST]);

  const created = [];
  const skipped = [];
  for (const [rel, content] of files) {
    if (present(root, rel) && !force) {
      skipped.push(rel);
      continue;
    }
    if (!dryRun) writeAtomic(root, rel, content);
    created.push(rel);
  }
  const pkg = mergedPackage(root, projectName);
  if (pkg === null) {
    skipped.push('package.json');
  } else {
    if (!dryRun) writeAtomic(root, 'package.json', pkg);
    created.push('package.json');
  }

  const verified = dryRun ? { roll: false, check: false, test: false } : verify(root);
  return {
    ok: true, dryRun, projectName, targetRoot: root, createdCount: created.length, skippedCount: skipped.length,
    rollVerified: verified.roll, checkVerified: verified.check, testVerified: verified.test, created, skipped,
  };
}

function main(argv) {
  if (argv.includes('--help') || argv.includes('-h')) {
    console.log(USAGE);
    return 0;
  }
  const opts = parseArgs(argv);
  let result;
  try {
    result = run(opts);
  } catch (e) {
    const message = e instanceof ScaffoldFailure ? e.message : String(e && e.message ? e.message : e);
    if (opts.json) console.log(JSON.stringify({ ok: false, error: message }, null, 2));
    else console.error(`scaffold-docs failed — ${message}`);
    return 1;
  }
  if (opts.json) {
    console.log(JSON.stringify(result, null, 2));
  } else {
    console.log(`scaffold-docs${result.dryRun ? ' (dry-run)' : ''} OK — project='${result.projectName}', created=${result.createdCount}, skipped=${result.skippedCount}, rollVerified=${result.rollVerified}, checkVerified=${result.checkVerified}, testVerified=${result.testVerified}`);
  }
  return 0;
}

process.exitCode = main(process.argv.slice(2));
