#!/usr/bin/env node
/** [LAYER: UI] */
// Zero-Dependency Hardened Docs Checker, version 3.0.0.
//
// Audits a project's documentation tree and fails when any finding has the severity
// "error". Needs nothing but node: it walks the root without following symbolic links,
// reads every Markdown file once, and prints one summary line, a JSON report (--json) or a
// SARIF 2.1.0 log (--sarif).

import fs from 'node:fs';
import path from 'node:path';

const VERSION = '3.0.0';
const USAGE = 'Usage: node bin/docs-check.mjs [rootDir] [--json | --sarif] [--strict-readme] [--skip-ci]';
const MAX_VIEW_LINES = 160;
const MAX_TEXT_BYTES = 4 * 1024 * 1024;
const AUTOROLL_START = '<!-- AUTOROLL:START -->';
const AUTOROLL_END = '<!-- AUTOROLL:END -->';

// The build and tool folders of common stacks, and the engine's own state and skill folders.
const IGNORED_DIRS = [
  '.git', 'target', 'vendor', 'node_modules', 'build', 'dist', '.next', '.turbo', '.cache',
  '.vaveviv', '.daz', '.agents', '.claude',
];

const COLLECTIONS = [
  'adr', 'playbooks', 'post-mortems', 'knowledgebase', 'wiki', 'roadmap', 'changelog', 'reports',
  'strategy', 'i18n',
];

const REQUIRED_FILES = [
  'README.md', 'AGENTS.md', 'SOUL.md', 'ROADMAP.md', 'CHANGELOG.md', 'VALIDATION_REPORT.md',
  'CONTRIBUTING.md', 'CODE_OF_CONDUCT.md', 'SECURITY.md', 'SUPPORT.md', 'LICENSE', 'llms.txt',
  'docs/README.md', 'docs/DOCS_GUIDE.md', 'docs/PROJECT_MAP.md', 'docs/CODE_TO_DOC_MAP.md',
  'docs/CONSTITUTION.md', 'docs/STANDARDS.md', 'docs/GLOSSARY.md', 'docs/ARCHITECTURE.md',
  'docs/OPERATIONS.md', 'docs/TESTING.md', 'docs/RELEASING.md',
  ...COLLECTIONS.map((c) => `docs/${c}/README.md`),
  'docs/roadmap/now.md', 'docs/roadmap/next.md', 'docs/roadmap/later.md',
  'docs/roadmap/discovery.md', 'docs/roadmap/decision-log.md', 'docs/roadmap/archive.md',
  'docs/changelog/unreleased.md',
  'spec/00-CANONICAL-MODEL.md', 'spec/01-LAYER-CONTRACTS.md', 'spec/02-DOCUMENTATION-CONTRACT.md',
  'spec/03-VERIFICATION-GATES.md', 'spec/04-CHANGE-GOVERNANCE.md',
  'spec/05-PORTABLE-SUBSTRATE-TRINITY.md',
  'workflows/01-TRIAD-AUDIT-PLANNING.md', 'workflows/02-IMPLEMENTATION-LOOP.md',
  'workflows/03-VERIFICATION-AND-EVIDENCE.md', 'workflows/04-RELEASE-AND-ROLL.md',
  'workflows/05-PORTABLE-DAZAZOD-AND-FENDRELDB.md',
  'bin/docs-check.mjs', 'bin/docs-roll.mjs',
];

const LAYER = {
  ui: '<!-- [LAYER: UI] -->',
  domain: '<!-- [LAYER: DOMAIN] -->',
  core: '<!-- [LAYER: CORE] -->',
  infra: '# [LAYER: INFRASTRUCTURE]',
  uiHash: '# [LAYER: UI]',
};

// One pattern per kind of credential, after the vendors' published formats.
const SECRET_RULES = [
  ['DOC-SEC-001', 'OpenAI/Stripe secret key', /(?<![A-Za-z0-9_])(?:sk-(?:live_|test_|proj-)?|sk_(?:live|test)_)[A-Za-z0-9_-]{20,}/],
  ['DOC-SEC-002', 'GitHub personal access token', /(?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{36}(?![A-Za-z0-9])|github_pat_[A-Za-z0-9_]{22,})/],
  ['DOC-SEC-003', 'AWS access key ID', /(?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9])/],
  ['DOC-SEC-004', 'Google API key', /(?<![A-Za-z0-9_])AIza[A-Za-z0-9_-]{35}/],
  ['DOC-SEC-005', 'Private key PEM block', /-----BEGIN [A-Z ]*PRIVATE KEY-----/],
];

// A home folder at a line start or after a blank, bracket, backtick or quote.
const HOME_PATH = /(?:^|[\s([{<`'"])((?:\/Users|\/home)\/[^\s/`'"()<>[\]]+\/|[A-Za-z]:\\Users\\[^\s\\`'"()<>[\]]+\\)/g;

const README_BLUEPRINT = [
  ['quickstart', /quickstart/i],
  ['architecture', /architecture/i],
  ['boundary or implementation', /boundary|implementation/i],
  ['documentation', /documentation/i],
  ['verification or standards', /verification|standards/i],
];

const TEMPLATE_CONTRACTS = [
  ['docs/adr', /^ADR-\d{4}-.*\.md$/, 'ADR', ['Status', 'Context', 'Decision', 'Consequences', 'Verification']],
  ['docs/playbooks', /^PB-\d{3}-.*\.md$/, 'playbook', ['Triage at a glance', 'Remediation steps', 'Verification']],
  ['docs/post-mortems', /^PM-\d{3}-.*\.md$/, 'post-mortem', ['Summary', 'Root cause', 'Action items', 'Lessons learned', 'Verification']],
];

// ---------------------------------------------------------------- Markdown reading

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?[ \t]*$/;

// GitHub's heading slug: lower case, everything but letters, marks, digits, connectors, "-"
// and blanks removed, each blank a "-".
function slugify(text) {
  return text.toLowerCase().replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '').replace(/ /g, '-');
}

function headingText(raw) {
  return raw
    .replace(/[ \t]+#+$/, '')
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/`/g, '')
    .replace(/\*/g, '')
    .trim();
}

// One pass over a Markdown text: its lines with their fence state, headings, anchors,
// links and fence faults.
function scanMarkdown(text) {
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  const headings = [];
  const links = [];
  const prose = [];
  const fenceFaults = [];
  let fence = null;
  lines.forEach((line, i) => {
    const n = i + 1;
    const f = FENCE.exec(line);
    if (fence) {
      if (f && f[1][0] === fence.char && f[1].length >= fence.length && f[2].trim() === '') fence = null;
      return;
    }
    if (f && !(f[1][0] === '`' && f[2].includes('`'))) {
      fence = { char: f[1][0], length: f[1].length, line: n };
      if (f[2].trim() === '') fenceFaults.push({ kind: 'nolang', line: n });
      return;
    }
    prose.push({ line: n, text: line });
    const h = ATX.exec(line);
    if (h) headings.push({ level: h[1].length, text: headingText(h[2] || ''), line: n });
    const code = line.replace(/`[^`]*`/g, (m) => ' '.repeat(m.length));
    for (const m of code.matchAll(/!?\[(?:[^[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\s*\)/g)) {
      links.push({ target: m[1].replace(/^<|>$/g, ''), line: n });
    }
    const ref = /^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)/.exec(code);
    if (ref) links.push({ target: ref[1].replace(/^<|>$/g, ''), line: n });
    for (const m of code.matchAll(/\b(?:href|src)\s*=\s*["']([^"']+)["']/gi)) links.push({ target: m[1], line: n });
  });
  if (fence) fenceFaults.push({ kind: 'unclosed', line: fence.line });
  const anchors = new Set();
  const seen = new Map();
  for (const h of headings) {
    const base = slugify(h.text);
    const count = seen.get(base) || 0;
    seen.set(base, count + 1);
    anchors.add(count === 0 ? base : `${base}-${count}`);
  }
  for (const m of text.matchAll(/<a\s+(?:[^>]*\s)?(?:id|name)\s*=\s*["']([^"']+)["']/gi)) anchors.add(m[1]);
  return { lines, headings, links, prose, fenceFaults, anchors };
}

// ---------------------------------------------------------------- the tree

function walk(root, ignored) {
  const files = [];
  const visit = (rel) => {
    let entries;
    try {
      entries = fs.readdirSync(path.join(root, rel), { withFileTypes: true });
    } catch {
      return;
    }
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const e of entries) {
      const child = rel ? `${rel}/${e.name}` : e.name;
      if (e.isSymbolicLink()) continue;
      if (e.isDirectory()) {
        if (!ignored.has(e.name)) visit(child);
      } else if (e.isFile()) {
        files.push(child);
      }
    }
  };
  visit('');
  return files;
}

function readText(root, rel) {
  try {
    const full = path.join(root, rel);
    const st = fs.lstatSync(full);
    if (!st.isFile() || st.size > MAX_TEXT_BYTES) return null;
    return fs.readFileSync(full, 'utf8');
  } catch {
    return null;
  }
}

function loadConfig(root, report) {
  const text = readText(root, '.docs-check.json');
  if (text === null) return {};
  try {
    const value = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('not an object');
    return value;
  } catch (e) {
    report('DOC-CFG-001', '.docs-check.json', 1, `Invalid .docs-check.json: ${e.message}`);
    return {};
  }
}

function expectedMarkdownLayer(rel) {
  if (rel.startsWith('spec/')) return LAYER.domain;
  if (rel.startsWith('workflows/')) return LAYER.core;
  if (rel.startsWith('docs/') || !rel.includes('/')) return LAYER.ui;
  return null;
}

function expectedConfigLayer(rel, configLayers) {
  if (Object.prototype.hasOwnProperty.call(configLayers, rel)) return String(configLayers[rel]);
  if (rel.endsWith('.md')) return null;
  if (['Cargo.toml', '.cargo/config.toml', 'pyproject.toml'].includes(rel)) return LAYER.infra;
  if (/^\.github\/workflows\/[^/]+\.ya?ml$/.test(rel)) return LAYER.infra;
  if (/^(docker|cloudflare|infra)\//.test(rel)) return LAYER.infra;
  if (rel.startsWith('.github/') && !rel.startsWith('.github/workflows/')) return LAYER.uiHash;
  if (/^(bin|scripts)\/[^/]+\.sh$/.test(rel)) return LAYER.uiHash;
  return null;
}

// ---------------------------------------------------------------- the checks

function checkDocs(rootArg, options = {}) {
  const root = path.resolve(rootArg);
  const findings = [];
  const report = (rule, file, line, message, level = 'error') => findings.push({ rule, file, line, level, message });
  const config = loadConfig(root, report);
  const ignored = new Set([...IGNORED_DIRS, ...(Array.isArray(config.ignoreDirs) ? config.ignoreDirs.map(String) : [])]);
  const files = walk(root, ignored);
  const fileSet = new Set(files);
  const stats = {
    requiredDocumentsChecked: 0, markdownFilesScanned: 0, taggedConfigFilesScanned: 0,
    collectionsChecked: 0, linksChecked: 0, anchorsChecked: 0,
  };

  const required = Array.isArray(config.requiredFiles) ? config.requiredFiles.map(String) : REQUIRED_FILES;
  for (const rel of required) {
    stats.requiredDocumentsChecked += 1;
    if (!fileSet.has(rel)) report('DOC-REQ-001', rel, 1, `Missing required workspace document: ${rel}`);
  }

  const scans = new Map();
  const scanOf = (rel) => {
    if (!scans.has(rel)) {
      const text = readText(root, rel);
      scans.set(rel, text === null ? null : scanMarkdown(text));
    }
    return scans.get(rel);
  };

  for (const rel of files.filter((f) => f.endsWith('.md'))) {
    const scan = scanOf(rel);
    if (!scan) continue;
    stats.markdownFilesScanned += 1;
    const expected = expectedMarkdownLayer(rel);
    if (expected) {
      const first = scan.lines[0].trim();
      if (!/^<!-- \[LAYER: [A-Z]+\] -->$/.test(first)) {
        report('DOC-LAY-001', rel, 1, `Missing layer tag; expected "${expected}" on line 1`);
      } else if (first !== expected) {
        report('DOC-LAY-002', rel, 1, `Layer tag "${first}" does not match the expected "${expected}"`);
      }
    }
    const h1 = scan.headings.filter((h) => h.level === 1);
    if (h1.length === 0) report('DOC-STY-001', rel, 1, 'Missing H1 heading');
    for (const h of h1.slice(1)) report('DOC-STY-002', rel, h.line, 'More than one H1 heading');
    for (const f of scan.fenceFaults) {
      if (f.kind === 'nolang') report('DOC-STY-003', rel, f.line, 'Fenced code block without a language');
      else report('DOC-STY-004', rel, f.line, 'Unclosed fenced code block');
    }
    // A secret is a leak wherever it stands, code blocks included.
    scan.lines.forEach((line, i) => {
      for (const [rule, label, pattern] of SECRET_RULES) {
        if (pattern.test(line)) report(rule, rel, i + 1, `Potential secret leaked in documentation (${label})`);
      }
    });
    for (const p of scan.prose) {
      for (const m of p.text.matchAll(HOME_PATH)) {
        report('DOC-LNK-004', rel, p.line, `Machine-specific local path leaked in prose: ${m[1]}`);
      }
    }
    for (const link of scan.links) checkLink(root, rel, link, fileSet, scanOf, stats, report);
  }

  for (const rel of files) {
    const expected = expectedConfigLayer(rel, config.configLayers && typeof config.configLayers === 'object' ? config.configLayers : {});
    if (!expected) continue;
    const text = readText(root, rel);
    if (text === null) continue;
    stats.taggedConfigFilesScanned += 1;
    const lines = text.split('\n');
    const first = (rel.endsWith('.sh') && lines[0].startsWith('#!') ? lines[1] || '' : lines[0]).trim();
    if (!/^# \[LAYER: [A-Z]+\]$/.test(first) && first !== expected) {
      report('DOC-CFG-002', rel, 1, `Missing layer tag; expected "${expected}"`);
    } else if (first !== expected) {
      report('DOC-CFG-003', rel, 1, `Layer tag "${first}" does not match the expected "${expected}"`);
    }
  }

  for (const [dir, pattern, kind, headings] of TEMPLATE_CONTRACTS) {
    for (const rel of files.filter((f) => path.posix.dirname(f) === dir && pattern.test(path.posix.basename(f)))) {
      const scan = scanOf(rel);
      if (!scan) continue;
      const texts = scan.headings.filter((h) => h.level >= 2).map((h) => h.text.toLowerCase());
      for (const want of headings) {
        if (!texts.some((t) => t.includes(want.toLowerCase()))) {
          report('DOC-TPL-001', rel, 1, `Missing required ${kind} heading: ${want}`);
        }
      }
    }
  }

  checkCollections(root, files, fileSet, scanOf, stats, report);
  checkViews(root, report);
  if (!(config.skipReadmeBlueprint && !options.strictReadme)) checkReadme(scanOf, fileSet, report);
  checkLlms(root, fileSet, report);
  if (!options.skipCi && !config.skipCiCheck) checkCi(root, report);

  findings.sort((a, b) => (a.file < b.file ? -1 : a.file > b.file ? 1 : a.line - b.line || (a.rule < b.rule ? -1 : a.rule > b.rule ? 1 : 0)));
  const errorCount = findings.filter((f) => f.level === 'error').length;
  return { passed: errorCount === 0, ...stats, errorCount, findings };
}

function checkLink(root, rel, link, fileSet, scanOf, stats, report) {
  const target = link.target.trim();
  if (target === '') return;
  if (/^file:/i.test(target) || target.startsWith('/') || /^[A-Za-z]:[\\/]/.test(target) || target.startsWith('\\')) {
    report('DOC-LNK-001', rel, link.line, `Absolute or file link: ${target}`);
    return;
  }
  if (/^[A-Za-z][A-Za-z0-9+.-]*:/.test(target)) return; // web and mail addresses
  const hash = target.indexOf('#');
  const rawPath = hash < 0 ? target : target.slice(0, hash);
  const anchor = hash < 0 ? null : target.slice(hash + 1);
  let decoded;
  try {
    decoded = decodeURIComponent(rawPath.split('?')[0]);
  } catch {
    report('DOC-LNK-002', rel, link.line, `Invalid percent escape in link: ${target}`);
    return;
  }
  let resolved = rel;
  if (decoded !== '') {
    stats.linksChecked += 1;
    const joined = path.posix.normalize(path.posix.join(path.posix.dirname(rel), decoded));
    if (joined === '..' || joined.startsWith('../')) {
      report('DOC-LNK-003', rel, link.line, `Link leaves the repository: ${target}`);
      return;
    }
    resolved = joined.replace(/\/$/, '') || '.';
    const isDir = (() => {
      try {
        return fs.lstatSync(path.join(root, resolved)).isDirectory();
      } catch {
        return false;
      }
    })();
    if (!fileSet.has(resolved) && !isDir) {
      report('DOC-LNK-005', rel, link.line, `Broken relative link: ${target}`);
      return;
    }
    if (isDir) return;
  }
  if (anchor === null || anchor === '' || !resolved.endsWith('.md')) return;
  stats.anchorsChecked += 1;
  const scan = scanOf(resolved);
  let wanted = anchor;
  try {
    wanted = decodeURIComponent(anchor);
  } catch {
    // an undecodable anchor is compared as written
  }
  if (!scan || !(scan.anchors.has(wanted) || scan.anchors.has(wanted.toLowerCase()))) {
    report('DOC-ANC-001', rel, link.line, `Broken anchor: ${target}`);
  }
}

function linkedFiles(scan, from) {
  const out = new Set();
  for (const link of scan.links) {
    const t = link.target.split('#')[0];
    if (t === '' || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(t) || t.startsWith('/')) continue;
    let decoded = t;
    try {
      decoded = decodeURIComponent(t);
    } catch {
      continue;
    }
    let joined = path.posix.normalize(path.posix.join(path.posix.dirname(from), decoded));
    if (joined.endsWith('/')) joined += 'README.md';
    out.add(joined);
  }
  return out;
}

function checkCollections(root, files, fileSet, scanOf, stats, report) {
  const portal = fileSet.has('docs/README.md') ? scanOf('docs/README.md') : null;
  const fromPortal = portal ? linkedFiles(portal, 'docs/README.md') : new Set();
  for (const c of COLLECTIONS) {
    const dir = `docs/${c}`;
    const index = `${dir}/README.md`;
    const members = files.filter((f) => path.posix.dirname(f) === dir && f.endsWith('.md') && f !== index);
    if (!fileSet.has(index)) continue;
    stats.collectionsChecked += 1;
    const indexScan = scanOf(index);
    const listed = indexScan ? linkedFiles(indexScan, index) : new Set();
    for (const m of members) {
      if (!listed.has(m)) report('DOC-IDX-001', m, 1, `Collection file is not indexed by ${index}`);
    }
    if (!fromPortal.has(index) && !fromPortal.has(dir)) {
      report('DOC-IDX-002', index, 1, `Collection docs/${c}/ is not reachable from docs/README.md`);
    }
  }
}

function checkViews(root, report) {
  for (const rel of ['ROADMAP.md', 'CHANGELOG.md']) {
    const text = readText(root, rel);
    if (text === null) continue;
    const starts = text.split(AUTOROLL_START).length - 1;
    const ends = text.split(AUTOROLL_END).length - 1;
    if (starts !== 1 || ends !== 1 || text.indexOf(AUTOROLL_START) > text.indexOf(AUTOROLL_END)) {
      report('DOC-ROL-001', rel, 1, `Expected exactly one AUTOROLL block (found ${starts} start and ${ends} end markers)`);
    }
    const count = text.endsWith('\n') ? text.split('\n').length - 1 : text.split('\n').length;
    if (count > MAX_VIEW_LINES) {
      report('DOC-ROL-002', rel, MAX_VIEW_LINES + 1, `${rel} has ${count} lines; at most ${MAX_VIEW_LINES} are allowed`);
    }
  }
}

function checkReadme(scanOf, fileSet, report) {
  if (!fileSet.has('README.md')) return;
  const scan = scanOf('README.md');
  if (!scan) return;
  const h2 = scan.headings.filter((h) => h.level === 2).map((h) => h.text);
  for (const [label, pattern] of README_BLUEPRINT) {
    if (!h2.some((t) => pattern.test(t))) {
      report('DOC-RDM-001', 'README.md', 1, `Missing README blueprint section mentioning ${label}`);
    }
  }
}

function checkLlms(root, fileSet, report) {
  const text = readText(root, 'llms.txt');
  if (text === null) return;
  text.split('\n').forEach((line, i) => {
    for (const m of line.matchAll(/\]\(\s*<?([^)\s>]+)>?[^)]*\)/g)) {
      const t = m[1].split('#')[0];
      if (t === '' || /^[A-Za-z][A-Za-z0-9+.-]*:/.test(t)) continue;
      const rel = path.posix.normalize(t.replace(/^\.\//, ''));
      let isDir = false;
      try {
        isDir = fs.lstatSync(path.join(root, rel)).isDirectory();
      } catch {
        isDir = false;
      }
      if (!fileSet.has(rel) && !isDir) report('DOC-LLM-001', 'llms.txt', i + 1, `File listed in llms.txt is missing: ${t}`);
    }
  });
}

function checkCi(root, report) {
  const pkgText = readText(root, 'package.json');
  let verify = '';
  try {
    verify = pkgText === null ? '' : String((JSON.parse(pkgText).scripts || {}).verify || '');
  } catch {
    verify = '';
  }
  if (!verify.includes('docs:check')) {
    report('DOC-CI-001', 'package.json', 1, 'docs:check is not wired into the package\'s verify script');
  }
  const ci = readText(root, '.github/workflows/ci.yml');
  if (ci === null || !(ci.includes('docs:check') || ci.includes('npm run verify'))) {
    report('DOC-CI-002', '.github/workflows/ci.yml', 1, 'docs:check is not wired into .github/workflows/ci.yml');
  }
}

// ---------------------------------------------------------------- output

const RULES = {
  'DOC-REQ-001': 'Missing required workspace document',
  'DOC-LAY-001': 'Missing Markdown layer tag',
  'DOC-LAY-002': 'Mismatched Markdown layer tag',
  'DOC-CFG-001': 'Invalid .docs-check.json',
  'DOC-CFG-002': 'Missing config or script layer tag',
  'DOC-CFG-003': 'Mismatched config or script layer tag',
  'DOC-STY-001': 'Missing H1',
  'DOC-STY-002': 'More than one H1',
  'DOC-STY-003': 'Fenced block without a language',
  'DOC-STY-004': 'Unclosed fence',
  'DOC-LLM-001': 'A local file listed in llms.txt is missing',
  'DOC-LNK-001': 'Absolute or file link',
  'DOC-LNK-002': 'Invalid escape',
  'DOC-LNK-003': 'Link leaving the repository',
  'DOC-LNK-004': 'Local path leaked in prose',
  'DOC-LNK-005': 'Broken relative link',
  'DOC-ANC-001': 'Broken same-file or cross-file anchor',
  'DOC-SEC-001': 'OpenAI/Stripe secret key',
  'DOC-SEC-002': 'GitHub personal access token',
  'DOC-SEC-003': 'AWS access key ID',
  'DOC-SEC-004': 'Google API key',
  'DOC-SEC-005': 'Private key PEM block',
  'DOC-TPL-001': 'Missing required ADR, playbook or post-mortem heading',
  'DOC-IDX-001': 'Collection file not indexed',
  'DOC-IDX-002': 'Collection not reachable from docs/README.md',
  'DOC-ROL-001': 'Unbalanced AUTOROLL markers',
  'DOC-ROL-002': 'ROADMAP.md or CHANGELOG.md above 160 lines',
  'DOC-RDM-001': 'Missing README blueprint section',
  'DOC-CI-001': 'docs:check not wired into the package\'s verify script',
  'DOC-CI-002': 'docs:check not wired into .github/workflows/ci.yml',
};

function toSarif(result) {
  return {
    $schema: 'https://json.schemastore.org/sarif-2.1.0.json',
    version: '2.1.0',
    runs: [{
      tool: {
        driver: {
          name: 'tirmex-docs-check',
          version: VERSION,
          informationUri: 'docs/DOCS_GUIDE.md',
          rules: Object.entries(RULES).map(([id, text]) => ({ id, shortDescription: { text } })),
        },
      },
      results: result.findings.map((f) => ({
        ruleId: f.rule,
        level: f.level === 'error' ? 'error' : 'warning',
        message: { text: f.message },
        locations: [{ physicalLocation: { artifactLocation: { uri: f.file }, region: { startLine: f.line } } }],
      })),
    }],
  };
}

function main(argv) {
  if (argv.includes('--help') || argv.includes('-h')) {
    console.log(USAGE);
    return 0;
  }
  const options = {
    json: argv.includes('--json'),
    sarif: argv.includes('--sarif'),
    strictReadme: argv.includes('--strict-readme'),
    skipCi: argv.includes('--skip-ci'),
  };
  const rootArg = argv.find((a) => !a.startsWith('--')) || '.';
  let st = null;
  try {
    st = fs.statSync(rootArg);
  } catch {
    st = null;
  }
  if (!st || !st.isDirectory()) {
    console.error(`docs:check failed — root folder not found: ${rootArg}`);
    return 1;
  }
  const result = checkDocs(rootArg, options);
  if (options.sarif) {
    console.log(JSON.stringify(toSarif(result), null, 2));
  } else if (options.json) {
    console.log(JSON.stringify(result, null, 2));
  } else if (result.passed) {
    console.log(`docs:check OK — ${result.requiredDocumentsChecked} required docs, ${result.markdownFilesScanned} Markdown files, ${result.collectionsChecked} indexed collections, ${result.linksChecked} relative links, ${result.anchorsChecked} anchors verified`);
  } else {
    const errors = result.findings.filter((f) => f.level === 'error');
    const out = [`TIRMEX documentation check FAILED (${errors.length} error(s)):`];
    for (const f of errors) out.push(`  [${f.rule}] ${f.file}:${f.line} — ${f.message}`);
    console.error(out.join('\n'));
  }
  return result.passed ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
