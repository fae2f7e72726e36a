// ctest-labels: s13
// The built-in documentation skill's three scripts, run as the model runs them: plain node
// on a scaffolded tree in a temporary folder. One tree is scaffolded once and copied for
// every case that changes it.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const S = process.env.DZ_SKILL_SCRIPTS_DIR || path.resolve(here, '../../../../src/domain/types/skill_scripts');
const env = { ...process.env };
delete env.NODE_TEST_CONTEXT;

const temps = [];
function tempDir() {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), 'docs-skill-'));
  temps.push(d);
  return d;
}
after(() => temps.forEach((d) => fs.rmSync(d, { recursive: true, force: true })));

const node = (args, cwd) => spawnSync(process.execPath, args, { cwd: cwd || os.tmpdir(), env, encoding: 'utf8' });
const scaffold = (root, ...args) => node([path.join(S, 'scaffold-docs.mjs'), '--root', root, ...args]);
const check = (root, ...args) => node([path.join(root, 'bin/docs-check.mjs'), root, ...args]);
const roll = (root, ...args) => node([path.join(root, 'bin/docs-roll.mjs'), '--root', root, ...args]);
const read = (root, rel) => fs.readFileSync(path.join(root, rel), 'utf8');
const write = (root, rel, text) => {
  fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
  fs.writeFileSync(path.join(root, rel), text);
};
const codes = (result) => JSON.parse(result.stdout).findings.map((f) => f.rule);
// The README without a quickstart section, its navigation link renamed with it.
const dropQuickstart = (d) =>
  write(d, 'README.md', read(d, 'README.md').replace('## 🚀 30-Second Quickstart', '## 🚀 Start').replace('(#-30-second-quickstart)', '(#-start)'));

// Every file under the root with its content, for "nothing changed" checks.
function snapshot(root) {
  const out = {};
  const visit = (rel) => {
    for (const e of fs.readdirSync(path.join(root, rel), { withFileTypes: true })) {
      const child = path.join(rel, e.name);
      if (e.isDirectory()) visit(child);
      else out[child] = fs.readFileSync(path.join(root, child), 'utf8');
    }
  };
  visit('');
  return out;
}

let base;
before(() => {
  base = tempDir();
  const r = scaffold(base, '--project', 'Demo');
  assert.equal(r.status, 0, r.stderr);
  // Later rolls pass their own dates; the tree starts from a fixed one.
  assert.equal(roll(base, '--date', '2030-01-15').status, 0);
});
function copyOfBase() {
  const d = tempDir();
  fs.cpSync(base, d, { recursive: true });
  return d;
}

describe('scaffold-docs', () => {
  test('every script answers --help and -h with its usage line', () => {
    for (const [script, usage] of [
      ['scaffold-docs.mjs', 'Usage: node scaffold-docs.mjs --root <project-dir> [--project <Name>] [--dry-run] [--force] [--json]'],
      ['docs-check.mjs', 'Usage: node bin/docs-check.mjs [rootDir] [--json | --sarif] [--strict-readme] [--skip-ci]'],
      ['docs-roll.mjs', 'Usage: node bin/docs-roll.mjs [--check] [--dry-run] [--json] [--root <dir>] [--complete <match>] [--release <semver>] [--date YYYY-MM-DD]'],
    ]) {
      for (const flag of ['--help', '-h']) {
        const r = node([path.join(S, script), flag]);
        assert.equal(r.status, 0);
        assert.equal(r.stdout, `${usage}\n`);
      }
    }
  });

  test('a dry run with --json writes nothing and verifies nothing', () => {
    const d = tempDir();
    const r = scaffold(path.join(d, 'project'), '--project', 'Dry', '--dry-run', '--json');
    assert.equal(r.status, 0, r.stderr);
    const report = JSON.parse(r.stdout);
    assert.equal(report.dryRun, true);
    assert.deepEqual([report.rollVerified, report.checkVerified, report.testVerified], [false, false, false]);
    assert.equal(report.createdCount, report.created.length);
    assert.ok(report.created.includes('docs/GLOSSARY.md'));
    assert.deepEqual(fs.readdirSync(d), []);
  });

  test('a second run skips every file; --force rewrites them', () => {
    const d = copyOfBase();
    const edited = `${read(d, 'docs/GLOSSARY.md')}\nEdited.\n`;
    fs.writeFileSync(path.join(d, 'docs/GLOSSARY.md'), edited);
    const again = JSON.parse(scaffold(d, '--project', 'Demo', '--json').stdout);
    assert.equal(again.createdCount, 0);
    assert.equal(again.skippedCount, 60);
    assert.ok(again.skipped.includes('docs/GLOSSARY.md') && again.skipped.includes('spec/00-CANONICAL-MODEL.md'));
    assert.equal(read(d, 'docs/GLOSSARY.md'), edited);
    const forced = JSON.parse(scaffold(d, '--project', 'Demo', '--json', '--force').stdout);
    assert.ok(forced.created.includes('docs/GLOSSARY.md'));
    assert.doesNotMatch(read(d, 'docs/GLOSSARY.md'), /Edited/);
  });

  test('the verify script gets the gate appended unless it already mentions docs:check', () => {
    const cases = [
      ['node --test', 'node --test && npm run docs:roll:check && npm run docs:check'],
      ['npm run docs:check && npm test', 'npm run docs:check && npm test'],
    ];
    for (const [verify, expected] of cases) {
      const d = tempDir();
      write(d, 'package.json', JSON.stringify({ name: 'kept', scripts: { verify, 'docs:check': 'custom' } }));
      const r = scaffold(d, '--project', 'Kept', '--dry-run');
      assert.equal(r.status, 0, r.stderr);
      assert.equal(JSON.parse(read(d, 'package.json')).scripts.verify, verify, 'a dry run writes nothing');
      // The verifications run the tools themselves, not the package's scripts.
      const real = scaffold(d, '--project', 'Kept');
      assert.equal(real.status, 0, real.stderr);
      const pkg = JSON.parse(read(d, 'package.json'));
      assert.equal(pkg.scripts.verify, expected);
      assert.equal(pkg.scripts['docs:check'], 'custom');
      assert.equal(pkg.name, 'kept');
    }
  });

  test('a new package.json is named after the project', () => {
    const d = tempDir();
    scaffold(d, '--project', 'My Big_App 2', '--dry-run');
    assert.equal(scaffold(d, '--project', 'My Big_App 2').status, 0);
    const pkg = JSON.parse(read(d, 'package.json'));
    assert.deepEqual([pkg.name, pkg.version, pkg.private, pkg.type], ['my-big-app-2', '0.1.0', true, 'module']);
  });

  test('a link planted at a target is replaced, never written through', () => {
    const d = tempDir();
    const outside = path.join(tempDir(), 'victim.md');
    fs.writeFileSync(outside, 'keep\n');
    fs.mkdirSync(path.join(d, 'docs'), { recursive: true });
    fs.symlinkSync(outside, path.join(d, 'docs/GLOSSARY.md'));
    assert.equal(scaffold(d, '--project', 'Linked', '--force').status, 0);
    assert.equal(fs.readFileSync(outside, 'utf8'), 'keep\n');
    assert.ok(!fs.lstatSync(path.join(d, 'docs/GLOSSARY.md')).isSymbolicLink());
  });

  test('a folder planted as a link out of the target is refused', () => {
    const d = tempDir();
    const outside = tempDir();
    fs.symlinkSync(outside, path.join(d, 'spec'));
    const r = scaffold(d, '--project', 'Linked');
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^scaffold-docs failed — refusing to write outside the target: spec\//);
    assert.deepEqual(fs.readdirSync(outside), []);
  });
});

describe('docs-check', () => {
  test('a scaffolded tree passes with its success line and a clean SARIF log', () => {
    const r = check(base);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^docs:check OK — 53 required docs, \d+ Markdown files, 10 indexed collections, \d+ relative links, \d+ anchors verified\n$/);
    const sarif = JSON.parse(check(base, '--sarif').stdout);
    assert.equal(sarif.version, '2.1.0');
    assert.deepEqual([sarif.runs[0].tool.driver.name, sarif.runs[0].tool.driver.version], ['tirmex-docs-check', '3.0.0']);
    assert.deepEqual(sarif.runs[0].results, []);
  });

  test('each broken rule gives its code', () => {
    const cases = [
      ['missing required document', (d) => fs.rmSync(path.join(d, 'docs/GLOSSARY.md')), ['DOC-REQ-001', 'DOC-LNK-005']],
      ['missing layer tag', (d) => write(d, 'docs/wiki/a.md', '# A\n'), ['DOC-LAY-001', 'DOC-IDX-001']],
      ['wrong layer tag', (d) => write(d, 'spec/00-CANONICAL-MODEL.md', '<!-- [LAYER: UI] -->\n# M\n'), ['DOC-LAY-002']],
      ['invalid configuration', (d) => write(d, '.docs-check.json', '{nope'), ['DOC-CFG-001']],
      ['config file without its tag', (d) => write(d, 'pyproject.toml', '[project]\n'), ['DOC-CFG-002']],
      ['config file with the wrong tag', (d) => write(d, 'bin/run.sh', '#!/bin/sh\n# [LAYER: INFRASTRUCTURE]\n'), ['DOC-CFG-003']],
      ['no H1', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n\n## G\n'), ['DOC-STY-001']],
      ['two H1', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n# H\n'), ['DOC-STY-002']],
      ['fence without language', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n```\nx\n```\n'), ['DOC-STY-003']],
      ['unclosed fence', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n~~~text\nx\n'), ['DOC-STY-004']],
      ['llms.txt names a missing file', (d) => write(d, 'llms.txt', '# L\n- [x](docs/nope.md)\n'), ['DOC-LLM-001']],
      ['file link', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n[a](file:///etc/hosts) [b](/etc/hosts)\n'), ['DOC-LNK-001', 'DOC-LNK-001']],
      ['bad escape', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n[a](%E0%A4%A.md)\n'), ['DOC-LNK-002']],
      ['link out of the root', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n[a](../../outside.md)\n'), ['DOC-LNK-003']],
      ['home path in prose', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\nSee `/home/alice/notes` and (C:\\Users\\bob\\x).\n'), ['DOC-LNK-004', 'DOC-LNK-004']],
      ['broken link', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n[a](nope.md)\n'), ['DOC-LNK-005']],
      ['broken anchors', (d) => write(d, 'docs/GLOSSARY.md', '<!-- [LAYER: UI] -->\n# G\n## A b\n## A b\n[ok](#a-b-1) [bad](#a-b-2) [x](README.md#nowhere) [y](README.md#getting-started)\n'), ['DOC-ANC-001', 'DOC-ANC-001']],
      ['template heading missing', (d) => write(d, 'docs/adr/ADR-0001-x.md', '<!-- [LAYER: UI] -->\n# ADR\n## Status\n## Context\n## Decision\n## Consequences\n'), ['DOC-IDX-001', 'DOC-TPL-001']],
      ['collection not reachable', (d) => write(d, 'docs/README.md', '<!-- [LAYER: UI] -->\n# P\n'), Array(10).fill('DOC-IDX-002')],
      ['unbalanced markers', (d) => write(d, 'CHANGELOG.md', `${read(d, 'CHANGELOG.md')}<!-- AUTOROLL:END -->\n`), ['DOC-ROL-001']],
      ['README section missing', dropQuickstart, ['DOC-RDM-001']],
      ['verify not wired', (d) => write(d, 'package.json', '{"scripts":{"verify":"node --test"}}'), ['DOC-CI-001']],
      ['CI not wired', (d) => write(d, '.github/workflows/ci.yml', '# [LAYER: INFRASTRUCTURE]\nname: ci\n'), ['DOC-CI-002']],
    ];
    for (const [name, breakIt, expected] of cases) {
      const d = copyOfBase();
      breakIt(d);
      const r = check(d, '--json');
      assert.equal(r.status, 1, name);
      assert.deepEqual(codes(r).sort(), [...expected].sort(), name);
    }
  });

  test('each secret kind fires its own code on a fabricated key, in code blocks too', () => {
    const keys = [
      ['DOC-SEC-001', `sk-proj-${'a1B2'.repeat(6)}`],
      ['DOC-SEC-001', `sk_live_${'Zq9'.repeat(8)}`],
      ['DOC-SEC-002', `ghp_${'x7Y'.repeat(12)}`],
      ['DOC-SEC-002', `github_pat_${'A1_'.repeat(8)}`],
      ['DOC-SEC-003', `AKIA${'Q7'.repeat(8)}`],
      ['DOC-SEC-004', `AIza${'b3_'.repeat(11)}Xy`],
      ['DOC-SEC-005', `-----BEGIN RSA ${'PRIVATE'} KEY-----`],
    ];
    for (const [code, key] of keys) {
      const d = copyOfBase();
      write(d, 'docs/GLOSSARY.md', `<!-- [LAYER: UI] -->\n# G\n\n\`\`\`text\n${key}\n\`\`\`\n`);
      const r = check(d, '--json');
      assert.equal(r.status, 1, code);
      const findings = JSON.parse(r.stdout).findings;
      assert.deepEqual(findings.map((f) => [f.rule, f.line]), [[code, 5]], key);
      assert.match(findings[0].message, /^Potential secret leaked in documentation \(.+\)$/);
    }
    const d = copyOfBase();
    write(d, 'docs/GLOSSARY.md', `<!-- [LAYER: UI] -->\n# G\nsk-short, task-${'a'.repeat(30)}, AKIA${'q'.repeat(16)}\n`);
    assert.equal(check(d).status, 0, 'near misses are not secrets');
  });

  test('a failure is reported on the error stream, one line per error', () => {
    const d = copyOfBase();
    fs.rmSync(path.join(d, 'docs/GLOSSARY.md'));
    const r = check(d);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, /^TIRMEX documentation check FAILED \(2 error\(s\)\):\n/);
    assert.match(r.stderr, /\n {2}\[DOC-REQ-001\] docs\/GLOSSARY\.md:1 — /);
  });

  test('the configuration can relax the README blueprint and CI checks, but --strict-readme wins', () => {
    const d = copyOfBase();
    dropQuickstart(d);
    write(d, 'package.json', '{}');
    write(d, '.docs-check.json', JSON.stringify({ skipReadmeBlueprint: true, skipCiCheck: true }));
    assert.equal(check(d).status, 0);
    assert.deepEqual(codes(check(d, '--json', '--strict-readme')), ['DOC-RDM-001']);
  });
});

describe('docs-roll', () => {
  test('a check passes on a later day too and keeps the Synced date', () => {
    const d = copyOfBase();
    const synced = /Synced (\d{4}-\d{2}-\d{2})\./.exec(read(d, 'ROADMAP.md'))[1];
    const r = roll(d, '--check', '--date', '2099-02-01');
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, 'docs:roll:check OK — ROADMAP.md, CHANGELOG.md, docs/roadmap/, and docs/changelog/ are synchronized\n');
    const before = snapshot(d);
    assert.equal(roll(d, '--date', '2099-02-01').status, 0);
    assert.deepEqual(snapshot(d), before);
    assert.match(read(d, 'ROADMAP.md'), new RegExp(`Synced ${synced}\\.`));
  });

  test('a stale view fails the check and names it', () => {
    const d = copyOfBase();
    write(d, 'docs/roadmap/later.md', `${read(d, 'docs/roadmap/later.md')}\n### 1. Offline mode\n- **Status:** Blocked\n- **Goal:** Work offline.\n`);
    const r = roll(d, '--check');
    assert.equal(r.status, 1);
    assert.equal(r.stderr, 'docs:roll:check failed — run `npm run docs:roll` to synchronize:\n  - docs/roadmap/README.md\n  - ROADMAP.md\n');
  });

  test('a ROADMAP.md of 161 lines is an error of the checker and of the autoroller', () => {
    const d = copyOfBase();
    const text = read(d, 'ROADMAP.md');
    const pad = 161 - text.split('\n').length + 1;
    write(d, 'ROADMAP.md', text + 'x\n'.repeat(pad));
    assert.equal(read(d, 'ROADMAP.md').split('\n').length - 1, 161);
    assert.deepEqual(codes(check(d, '--json')), ['DOC-ROL-002']);
    const r = roll(d, '--json', '--date', '2030-01-16');
    assert.equal(r.status, 1);
    assert.deepEqual(JSON.parse(r.stdout).invariantErrors, ['ROADMAP.md would have 161 lines; at most 160 are allowed']);
  });

  test('completing an item rolls it into the archive and promotes the next', () => {
    const d = copyOfBase();
    write(d, 'docs/roadmap/next.md', read(d, 'docs/roadmap/next.md').replace('Planned', 'Ready'));
    const r = roll(d, '--complete', 'BASELINE', '--date', '2030-03-01', '--json');
    assert.equal(r.status, 0, r.stdout);
    const report = JSON.parse(r.stdout);
    assert.deepEqual([report.roadmapStats.rolled, report.roadmapStats.promoted], [1, 1]);
    assert.match(read(d, 'docs/roadmap/archive.md'), /## Rolled 2030-03-01\n\n- \*\*\[Now\] Documentation baseline\*\* — Keep/);
    assert.match(read(d, 'docs/roadmap/now.md'), /### 1\. First release\n- \*\*Status:\*\* Active/);
    assert.match(read(d, 'ROADMAP.md'), /Synced 2030-03-01\./);
    assert.equal(check(d).status, 0);
    const none = roll(d, '--complete', 'no such item');
    assert.equal(none.status, 1);
    assert.match(none.stderr, /^docs:roll failed — no roadmap item matches --complete 'no such item'/);
  });

  test('invariant violations stop the roll and change nothing', () => {
    const cases = [
      ['duplicate', (d) => write(d, 'docs/roadmap/later.md', `${read(d, 'docs/roadmap/later.md')}\n### 1. first RELEASE\n- **Status:** Planned\n`)],
      ['bad status', (d) => write(d, 'docs/roadmap/later.md', `${read(d, 'docs/roadmap/later.md')}\n### 1. Other\n- **Status:** Someday\n`)],
      ['no layer comment', (d) => write(d, 'docs/roadmap/later.md', '# Later\n')],
    ];
    for (const [name, breakIt] of cases) {
      const d = copyOfBase();
      breakIt(d);
      const before = snapshot(d);
      const r = roll(d, '--date', '2030-04-01');
      assert.equal(r.status, 1, name);
      assert.match(r.stderr, /^docs:roll failed — invariant violations detected:\n {2}- /, name);
      assert.deepEqual(snapshot(d), before, name);
    }
  });

  test('missing autoroll files stop the run before anything else', () => {
    const d = copyOfBase();
    fs.rmSync(path.join(d, 'docs/roadmap/archive.md'));
    const r = roll(d, '--add-changelog', 'X');
    assert.equal(r.status, 1);
    assert.equal(r.stderr, 'docs:roll failed — missing required files:\n  - docs/roadmap/archive.md\n');
  });

  test('13 unreleased entries keep 6 and move 7 into a cycle slice', () => {
    const d = copyOfBase();
    for (let i = 2; i <= 13; i += 1) {
      const r = roll(d, '--add-changelog', `Entry ${i}`, '--section', i % 2 ? 'Fixed' : 'Added', '--max-unreleased', '99', '--date', '2030-05-02');
      assert.equal(r.status, 0, r.stderr);
    }
    const r = roll(d, '--date', '2030-05-03', '--json');
    assert.equal(r.status, 0, r.stdout);
    const stats = JSON.parse(r.stdout).changelogStats;
    assert.deepEqual([stats.unreleased, stats.moved], [6, 7]);
    const slice = read(d, 'docs/changelog/2030-05-cycle-1.md');
    assert.equal(slice.split('\n').filter((l) => l.startsWith('- **')).length, 7);
    assert.match(read(d, 'docs/changelog/README.md'), /\| \[unreleased\]\(unreleased\.md\) \| 6 \|\n\| \[2030-05-cycle-1\]\(2030-05-cycle-1\.md\) \| 7 \|/);
    assert.equal(check(d).status, 0);
  });

  test('an entry with refs and a summary links its files and is added once', () => {
    const d = copyOfBase();
    const args = ['--add-changelog', 'Faster check', '--refs', 'docs/TESTING.md,README.md', '--summary', 'Half the time.', '--date', '2030-05-04'];
    assert.equal(roll(d, ...args).status, 0);
    assert.equal(roll(d, ...args).status, 0);
    const text = read(d, 'docs/changelog/unreleased.md');
    assert.equal(text.split('Faster check').length, 2);
    assert.match(text, /### Changed\n\n- \*\*Faster check\*\* \(\[docs\/TESTING\.md\]\(\.\.\/\.\.\/docs\/TESTING\.md\), \[README\.md\]\(\.\.\/\.\.\/README\.md\)\):\n {2}- Half the time\./);
    assert.equal(check(d).status, 0);
  });

  test('a release writes its slice and resets the unreleased file; bad releases fail', () => {
    const d = copyOfBase();
    assert.equal(roll(d, '--release', 'v1.2.0', '--date', '2030-06-01').status, 0);
    assert.match(read(d, 'docs/changelog/v1.2.0.md'), /# v1\.2\.0 — 2030-06-01[\s\S]*Documentation baseline/);
    assert.doesNotMatch(read(d, 'docs/changelog/unreleased.md'), /- \*\*/);
    assert.equal(check(d).status, 0);
    const failures = [
      [['--release', '1.2.0'], /^docs:roll failed — no unreleased entries to release/],
      [['--release', '1.2'], /^docs:roll failed — invalid --release version '1\.2'/],
      [['--add-changelog', 'Y', '--release', '1.2.0'], /^docs:roll failed — release slice docs\/changelog\/v1\.2\.0\.md already exists/],
    ];
    for (const [args, message] of failures) {
      const before = snapshot(d);
      const r = roll(d, ...args);
      assert.equal(r.status, 1, args.join(' '));
      assert.match(r.stderr, message);
      assert.deepEqual(snapshot(d), before);
    }
  });

  test('roadmap items and decisions are added where they belong', () => {
    const d = copyOfBase();
    assert.equal(roll(d, '--add-roadmap', 'Offline mode', '--horizon', 'later', '--goal', 'Work offline.', '--date', '2030-07-01').status, 0);
    // Later's planned item moves up to Next, which has room.
    assert.match(read(d, 'docs/roadmap/next.md'), /### 2\. Offline mode\n- \*\*Status:\*\* Ready\n- \*\*Goal:\*\* Work offline\./);
    // Added again under other letter case: kept once (and promoted on into Now, which has room).
    assert.equal(roll(d, '--add-roadmap', 'offline MODE', '--horizon', 'next').status, 0);
    const horizons = ['now', 'next', 'later'].map((h) => read(d, `docs/roadmap/${h}.md`)).join('');
    assert.equal(horizons.split(/offline mode/i).length, 2);
    assert.equal(roll(d, '--add-decision', 'Use node', '--decision', 'Only node.', '--date', '2030-07-02').status, 0);
    assert.match(read(d, 'docs/roadmap/decision-log.md'), /Newest decisions first\.\n\n### 2030-07-02 — Use node\n- \*\*Decision:\*\* Only node\./);
    assert.match(read(d, 'ROADMAP.md'), /## Recent Decisions\n\n- 2030-07-02 — Use node/);
    const bad = roll(d, '--add-roadmap', 'X', '--horizon', 'someday');
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /^docs:roll failed — invalid --horizon 'someday'/);
  });

  test('--from-git files commit subjects by their prefix and refuses option-like references', () => {
    const d = copyOfBase();
    const git = (...args) => execFileSync('git', args, {
      cwd: d, encoding: 'utf8',
      env: { ...env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', HOME: d },
    });
    git('init', '-q');
    git('-c', 'user.name=t', '-c', 'user.email=t@example.invalid', 'commit', '-q', '--allow-empty', '-m', 'base');
    for (const subject of ['feat: export', 'fix: crash', 'security: pin deps', 'tidy names']) {
      git('-c', 'user.name=t', '-c', 'user.email=t@example.invalid', 'commit', '-q', '--allow-empty', '-m', subject);
    }
    const r = spawnSync(process.execPath, [path.join(d, 'bin/docs-roll.mjs'), '--root', d, '--from-git', 'HEAD~4', '--date', '2030-08-01'], {
      cwd: d, encoding: 'utf8', env: { ...env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1', HOME: d },
    });
    assert.equal(r.status, 0, r.stderr);
    const text = read(d, 'docs/changelog/unreleased.md');
    assert.match(text, /### Security & Hardening\n\n- \*\*security: pin deps\*\*/);
    assert.match(text, /### Added\n\n- \*\*Documentation baseline\*\*.*\n- \*\*feat: export\*\*/);
    assert.match(text, /### Changed\n\n- \*\*tidy names\*\*/);
    assert.match(text, /### Fixed\n\n- \*\*fix: crash\*\*/);

    // (A NUL cannot travel in an argument vector, so only the option forms are tried here.)
    for (const ref of ['-p', '-o/tmp/x', '-']) {
      const before = snapshot(d);
      const bad = roll(d, '--from-git', ref);
      assert.equal(bad.status, 1, ref);
      assert.equal(bad.stderr, 'docs:roll failed — invalid --from-git reference\n');
      assert.deepEqual(snapshot(d), before);
    }
  });

  test('a dry run reports the update and writes nothing', () => {
    const d = copyOfBase();
    const before = snapshot(d);
    const r = roll(d, '--dry-run', '--add-changelog', 'Z', '--date', '2030-09-01');
    assert.equal(r.status, 0);
    assert.match(r.stdout, /^docs:roll \(dry-run\) OK — 3 file\(s\) updated; roadmap rolled=0, promoted=0; changelog slices=1, unreleased=2\n$/);
    assert.deepEqual(snapshot(d), before);
  });

  test('a link planted at a new slice is replaced, never written through; a linked view counts as missing', () => {
    const d = copyOfBase();
    const outside = path.join(tempDir(), 'victim.md');
    fs.writeFileSync(outside, 'keep\n');
    fs.symlinkSync(outside, path.join(d, 'docs/changelog/v9.9.9.md'));
    assert.equal(roll(d, '--release', '9.9.9', '--date', '2030-10-01').status, 0);
    assert.equal(fs.readFileSync(outside, 'utf8'), 'keep\n');
    assert.ok(!fs.lstatSync(path.join(d, 'docs/changelog/v9.9.9.md')).isSymbolicLink());

    fs.rmSync(path.join(d, 'CHANGELOG.md'));
    fs.symlinkSync(outside, path.join(d, 'CHANGELOG.md'));
    const r = roll(d, '--add-changelog', 'W');
    assert.equal(r.status, 1);
    assert.equal(r.stderr, 'docs:roll failed — missing required files:\n  - CHANGELOG.md\n');
    assert.equal(fs.readFileSync(outside, 'utf8'), 'keep\n');
  });
});
