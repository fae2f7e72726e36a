#!/usr/bin/env node
/** [LAYER: UI] */
// Atomic Autoroller.
//
// Regenerates ROADMAP.md and docs/roadmap/README.md from the horizon files, and CHANGELOG.md
// and docs/changelog/README.md from the changelog slices. Every file is first written to a
// temporary sibling and then renamed into place; when any step fails, the files already
// replaced are put back. A roll that changes nothing keeps the "Synced" date, so the result
// does not depend on the day it runs.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const USAGE = 'Usage: node bin/docs-roll.mjs [--check] [--dry-run] [--json] [--root <dir>] [--complete <match>] [--release <semver>] [--date YYYY-MM-DD]';
const AUTOROLL_START = '<!-- AUTOROLL:START -->';
const AUTOROLL_END = '<!-- AUTOROLL:END -->';
const UI_LAYER = '<!-- [LAYER: UI] -->';
const MAX_VIEW_LINES = 160;
const WIP_LIMIT = 3;
const GIT_SUBJECTS = 10;
const STATUSES = ['active', 'ready', 'planned', 'investigating', 'blocked', 'completed', 'done', 'rolled'];
const FINISHED = ['completed', 'done', 'rolled'];
const HORIZONS = [
  { key: 'now', title: 'Now', status: 'Active' },
  { key: 'next', title: 'Next', status: 'Ready' },
  { key: 'later', title: 'Later', status: 'Planned' },
  { key: 'discovery', title: 'Discovery', status: 'Investigating' },
];
const CHANGELOG_SECTIONS = ['Security & Hardening', 'Added', 'Changed', 'Fixed'];
const TEMP_MARK = '.rolltmp-';

const F = {
  roadmap: 'ROADMAP.md',
  changelog: 'CHANGELOG.md',
  roadmapReadme: 'docs/roadmap/README.md',
  decisions: 'docs/roadmap/decision-log.md',
  archive: 'docs/roadmap/archive.md',
  changelogReadme: 'docs/changelog/README.md',
  unreleased: 'docs/changelog/unreleased.md',
};
const horizonFile = (key) => `docs/roadmap/${key}.md`;
const REQUIRED = [
  F.roadmap, F.changelog, F.roadmapReadme, ...HORIZONS.map((h) => horizonFile(h.key)), F.decisions,
  F.archive, F.changelogReadme, F.unreleased,
];

class RollFailure extends Error {
  constructor(headline, items = []) {
    super(headline);
    this.items = items;
  }
}

// ---------------------------------------------------------------- arguments

const VALUE_FLAGS = new Set([
  '--root', '--date', '--complete', '--release', '--add-roadmap', '--horizon', '--goal', '--status',
  '--add-decision', '--decision', '--reason', '--impact', '--add-changelog', '--section', '--summary',
  '--refs', '--from-git', '--max-unreleased',
]);

// A flag's value is the next argument unless that begins with "--".
function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (VALUE_FLAGS.has(a)) {
      const next = argv[i + 1];
      if (next !== undefined && !next.startsWith('--')) {
        opts[a.slice(2)] = next;
        i += 1;
      } else {
        opts[a.slice(2)] = true;
      }
    } else if (a.startsWith('--')) {
      opts[a.slice(2)] = true;
    }
  }
  return opts;
}

const textOpt = (opts, name, fallback = '') => (typeof opts[name] === 'string' ? opts[name] : fallback);

function todayUtc() {
  return new Date().toISOString().slice(0, 10);
}

// ---------------------------------------------------------------- files

function readFile(root, rel) {
  return fs.readFileSync(path.join(root, rel), 'utf8');
}

function exists(root, rel) {
  try {
    return fs.lstatSync(path.join(root, rel)).isFile();
  } catch {
    return false;
  }
}

function lineCount(text) {
  return text.endsWith('\n') ? text.split('\n').length - 1 : text.split('\n').length;
}

// The real folder of `rel`, refused when it lies outside the real root (a folder on the way
// planted as a link).
function confinedDir(root, rel) {
  const realRoot = fs.realpathSync(root);
  const dir = fs.realpathSync(path.dirname(path.join(root, rel)));
  if (dir !== realRoot && !dir.startsWith(realRoot + path.sep)) {
    throw new RollFailure(`docs:roll failed — refusing to write outside the root: ${rel}`);
  }
  return dir;
}

// Writes every changed file to a temporary sibling, then renames each into place. A rename
// replaces a link planted at the target instead of writing through it. On failure the files
// already replaced get their former content back and the temporary files are removed.
function commitWrites(root, writes) {
  const staged = [];
  const done = [];
  try {
    for (const [rel, content] of writes) {
      const dir = confinedDir(root, rel);
      const target = path.join(dir, path.basename(rel));
      const temp = path.join(dir, `${TEMP_MARK}${process.pid}-${Date.now()}-${path.basename(rel)}`);
      const fd = fs.openSync(temp, 'wx', 0o644);
      try {
        fs.writeFileSync(fd, content);
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
      let before = null;
      try {
        if (fs.lstatSync(target).isFile()) before = fs.readFileSync(target);
      } catch {
        before = null;
      }
      staged.push({ temp, target, before });
    }
    for (const s of staged) {
      fs.renameSync(s.temp, s.target);
      done.push(s);
    }
  } catch (e) {
    for (const s of done.reverse()) {
      try {
        if (s.before === null) fs.unlinkSync(s.target);
        else fs.writeFileSync(s.target, s.before);
      } catch {
        // best effort: the first failure is the one reported
      }
    }
    for (const s of staged) fs.rmSync(s.temp, { force: true });
    if (e instanceof RollFailure) throw e;
    throw new RollFailure(`docs:roll failed — could not write files: ${e.message}`);
  }
}

// Temporary files of runs whose process is gone.
function removeStaleTemps(root) {
  for (const dir of ['.', 'docs/roadmap', 'docs/changelog']) {
    let names = [];
    try {
      names = fs.readdirSync(path.join(root, dir));
    } catch {
      continue;
    }
    for (const name of names) {
      const m = /^\.rolltmp-(\d+)-/.exec(name);
      if (!m) continue;
      let alive = true;
      try {
        process.kill(Number(m[1]), 0);
      } catch (e) {
        alive = e.code === 'EPERM';
      }
      if (!alive) fs.rmSync(path.join(root, dir, name), { force: true });
    }
  }
}

// ---------------------------------------------------------------- roadmap

const ITEM_HEADING = /^### (?:(\d+)\.\s+)?(.*)$/;
const TICKED = /^-\s*\[[xX]\] /;

function splitLines(text) {
  const lines = text.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// A horizon file: the lines before the first item, then items of a "### N. Title" heading
// and the lines up to the next heading of level 2 or 3.
function parseHorizon(text) {
  const lines = splitLines(text);
  const preamble = [];
  const items = [];
  const trailer = [];
  let current = null;
  for (const line of lines) {
    const m = ITEM_HEADING.exec(line);
    if (m) {
      current = { title: m[2].trim(), body: [] };
      items.push(current);
    } else if (current && /^## /.test(line)) {
      current = null;
      trailer.push(line);
    } else if (current) {
      current.body.push(line);
    } else if (trailer.length) {
      trailer.push(line);
    } else {
      preamble.push(line);
    }
  }
  return { preamble, items, trailer };
}

function field(item, name) {
  const re = new RegExp(`^- \\*\\*${name}:\\*\\*\\s*(.*)$`);
  for (const line of item.body) {
    const m = re.exec(line);
    if (m) return m[1].trim();
  }
  return null;
}

function setField(item, name, value) {
  const re = new RegExp(`^- \\*\\*${name}:\\*\\*`);
  const i = item.body.findIndex((l) => re.test(l));
  if (i >= 0) item.body[i] = `- **${name}:** ${value}`;
  else item.body.unshift(`- **${name}:** ${value}`);
}

const normTitle = (t) => t.replace(/^\d+\.\s+/, '').trim().toLowerCase();

function renderHorizon(h) {
  const out = [...h.preamble];
  while (out.length && out[out.length - 1] === '') out.pop();
  h.items.forEach((item, i) => {
    out.push('', `### ${i + 1}. ${item.title}`);
    const body = [...item.body];
    while (body.length && body[0] === '') body.shift();
    while (body.length && body[body.length - 1] === '') body.pop();
    out.push(...body);
  });
  if (h.trailer.length) out.push('', ...h.trailer);
  while (out.length && out[out.length - 1] === '') out.pop();
  return `${out.join('\n')}\n`;
}

function parseDecisions(text) {
  const lines = splitLines(text);
  const first = lines.findIndex((l) => l.startsWith('### '));
  const preamble = first < 0 ? lines : lines.slice(0, first);
  const entries = [];
  if (first >= 0) {
    let cur = null;
    for (const line of lines.slice(first)) {
      if (line.startsWith('### ')) {
        cur = { heading: line.slice(4).trim(), body: [] };
        entries.push(cur);
      } else {
        cur.body.push(line);
      }
    }
  }
  return { preamble, entries };
}

function renderDecisions(d) {
  const out = [...d.preamble];
  while (out.length && out[out.length - 1] === '') out.pop();
  for (const e of d.entries) {
    const body = [...e.body];
    while (body.length && body[body.length - 1] === '') body.pop();
    out.push('', `### ${e.heading}`, ...body);
  }
  return `${out.join('\n')}\n`;
}

function rollRoadmap(root, opts, date, check, files, errors) {
  const stats = { items: 0, completed: 0, rolled: 0, promoted: 0, added: 0, decisions: 0 };
  const horizons = HORIZONS.map((h) => {
    const rel = horizonFile(h.key);
    const text = readFile(root, rel);
    if (splitLines(text)[0]?.trim() !== UI_LAYER) errors.push(`${rel}: missing the UI layer comment on line 1`);
    return { ...h, rel, doc: parseHorizon(text) };
  });
  const byKey = Object.fromEntries(horizons.map((h) => [h.key, h]));

  if (typeof opts['add-roadmap'] === 'string') {
    const key = textOpt(opts, 'horizon', 'next').toLowerCase();
    const h = byKey[key];
    if (!h) throw new RollFailure(`docs:roll failed — invalid --horizon '${textOpt(opts, 'horizon')}' (expected now, next, later or discovery)`);
    const title = opts['add-roadmap'].trim();
    if (!h.doc.items.some((it) => normTitle(it.title) === normTitle(title))) {
      const label = h.key === 'discovery' ? 'Question' : 'Goal';
      // Numbered "999." until the renumbering below puts it in place.
      h.doc.items.push({
        title,
        body: [`- **Status:** ${textOpt(opts, 'status', h.status)}`, `- **${label}:** ${textOpt(opts, 'goal', 'To be defined.')}`],
      });
      stats.added += 1;
    }
  }

  const decisionsDoc = parseDecisions(readFile(root, F.decisions));
  if (typeof opts['add-decision'] === 'string') {
    decisionsDoc.entries.unshift({
      heading: `${date} — ${opts['add-decision'].trim()}`,
      body: [
        `- **Decision:** ${textOpt(opts, 'decision', 'Recorded.')}`,
        `- **Reason:** ${textOpt(opts, 'reason', 'Not given.')}`,
        `- **Impact:** ${textOpt(opts, 'impact', 'Not given.')}`,
      ],
    });
    stats.decisions += 1;
  }

  const seen = new Map();
  for (const h of horizons) {
    for (const item of h.doc.items) {
      const key = normTitle(item.title);
      if (seen.has(key)) errors.push(`duplicate roadmap item '${item.title}' in ${seen.get(key)} and ${h.rel}`);
      else seen.set(key, h.rel);
      const status = field(item, 'Status');
      if (status === null || !STATUSES.includes(status.toLowerCase())) {
        errors.push(`${h.rel}: item '${item.title}' has an invalid status '${status ?? ''}'`);
      }
    }
  }

  if (typeof opts.complete === 'string') {
    const match = opts.complete.toLowerCase();
    let hits = 0;
    for (const h of horizons) {
      for (const item of h.doc.items) {
        if (item.title.toLowerCase().includes(match)) {
          setField(item, 'Status', 'Completed');
          hits += 1;
        }
      }
    }
    if (hits === 0) throw new RollFailure(`docs:roll failed — no roadmap item matches --complete '${opts.complete}'`);
    stats.completed = hits;
  }

  const finished = (item) => FINISHED.includes((field(item, 'Status') || '').toLowerCase()) || item.body.some((l) => TICKED.test(l));
  const rolledLines = [];
  for (const h of horizons) {
    const keep = [];
    for (const item of h.doc.items) {
      if (!finished(item)) {
        keep.push(item);
      } else if (check) {
        errors.push(`${h.rel}: completed item '${item.title}' is still standing; run the roll`);
        keep.push(item);
      } else {
        const goal = field(item, 'Goal') || field(item, 'Question') || 'Completed.';
        rolledLines.push(`- **[${h.title}] ${item.title}** — ${goal}`);
      }
    }
    h.doc.items = keep;
  }
  stats.rolled = rolledLines.length;
  let archiveText = readFile(root, F.archive);
  if (rolledLines.length) {
    archiveText = `${archiveText.replace(/\n*$/, '')}\n\n## Rolled ${date}\n\n${rolledLines.join('\n')}\n`;
  }

  if (!check) {
    const promote = (from, to, accept, status) => {
      while (to.doc.items.length < WIP_LIMIT) {
        const i = from.doc.items.findIndex((it) => accept.includes((field(it, 'Status') || '').toLowerCase()));
        if (i < 0) break;
        const [item] = from.doc.items.splice(i, 1);
        setField(item, 'Status', status);
        to.doc.items.push(item);
        stats.promoted += 1;
      }
    };
    promote(byKey.next, byKey.now, ['ready'], 'Active');
    promote(byKey.later, byKey.next, ['ready', 'planned'], 'Ready');
  }

  for (const h of horizons) files.set(h.rel, renderHorizon(h.doc));
  files.set(F.decisions, renderDecisions(decisionsDoc));
  files.set(F.archive, archiveText);
  stats.items = horizons.reduce((n, h) => n + h.doc.items.length, 0);

  const readmeBlock = [
    '| Horizon | File | Items |',
    '|---|---|---|',
    ...horizons.map((h) => `| ${h.title} | [${h.key}.md](${h.key}.md) | ${h.doc.items.length} |`),
    '',
    '- [Decision log](decision-log.md)',
    '- [Archive](archive.md)',
  ];
  files.set(F.roadmapReadme, replaceBlock(readFile(root, F.roadmapReadme), readmeBlock, F.roadmapReadme));

  const itemLine = (h, item) => `- **${item.title}** (${field(item, 'Status') || h.status}) — ${field(item, 'Goal') || field(item, 'Question') || ''}`.replace(/ — $/, '');
  const section = (title, list) => ['', `## ${title}`, '', ...(list.length ? list : ['_Nothing here yet._'])];
  const roadmapBlock = (synced) => [
    '## Horizon Index',
    '',
    `Synced ${synced}.`,
    '',
    '| Horizon | Items | Source |',
    '|---|---|---|',
    ...horizons.map((h) => `| ${h.title} | ${h.doc.items.length} | [${h.key}.md](docs/roadmap/${h.key}.md) |`),
    ...section('Now', byKey.now.doc.items.map((it) => itemLine(byKey.now, it))),
    ...section('Next', byKey.next.doc.items.map((it) => itemLine(byKey.next, it))),
    ...section('Later & Discovery', [...byKey.later.doc.items.map((it) => itemLine(byKey.later, it)), ...byKey.discovery.doc.items.map((it) => itemLine(byKey.discovery, it))]),
    ...section('Recent Decisions', decisionsDoc.entries.slice(0, 3).map((e) => `- ${e.heading} ([log](docs/roadmap/decision-log.md))`)),
  ];
  files.set(F.roadmap, withSyncedDate(readFile(root, F.roadmap), roadmapBlock, date, F.roadmap));
  return stats;
}

// The view with its block regenerated under the date it was synced last; a new date only
// when something else changed.
function withSyncedDate(current, block, date, rel) {
  const m = /Synced (\d{4}-\d{2}-\d{2})/.exec(current);
  if (m) {
    const same = replaceBlock(current, block(m[1]), rel);
    if (same === current) return current;
  }
  return replaceBlock(current, block(date), rel);
}

function replaceBlock(text, blockLines, rel) {
  const start = text.indexOf(AUTOROLL_START);
  const end = text.indexOf(AUTOROLL_END);
  if (start < 0 || end < 0 || end < start || text.indexOf(AUTOROLL_START, start + 1) >= 0 || text.indexOf(AUTOROLL_END, end + 1) >= 0) {
    throw new RollFailure('docs:roll failed — invariant violations detected:', [`${rel}: expected exactly one AUTOROLL block`]);
  }
  return `${text.slice(0, start)}${AUTOROLL_START}\n${blockLines.join('\n')}\n${text.slice(end)}`;
}

// ---------------------------------------------------------------- changelog

// The unreleased slice: its lines before the first "### " section, then each section with
// its top-level entries ("- " lines and the indented lines under them).
function parseSlice(text) {
  const lines = splitLines(text);
  const preamble = [];
  const sections = [];
  let cur = null;
  for (const line of lines) {
    if (line.startsWith('### ')) {
      cur = { title: line.slice(4).trim(), entries: [], notes: [] };
      sections.push(cur);
    } else if (!cur) {
      preamble.push(line);
    } else if (line.startsWith('- ')) {
      cur.entries.push([line]);
    } else if (/^\s+\S/.test(line) && cur.entries.length) {
      cur.entries[cur.entries.length - 1].push(line);
    } else if (line.trim() !== '') {
      cur.notes.push(line);
    }
  }
  return { preamble, sections };
}

function renderSlice(doc) {
  const out = [...doc.preamble];
  while (out.length && out[out.length - 1] === '') out.pop();
  for (const s of doc.sections) {
    out.push('', `### ${s.title}`);
    if (s.notes.length || s.entries.length) out.push('');
    out.push(...s.notes, ...s.entries.flat());
  }
  return `${out.join('\n')}\n`;
}

function unreleasedTemplate() {
  return renderSlice({
    preamble: [UI_LAYER, '', '# Unreleased', '', 'Changes merged since the last release, newest last.'],
    sections: CHANGELOG_SECTIONS.map((title) => ({ title, entries: [], notes: [] })),
  });
}

const entryTitle = (entry) => (/^- \*\*(.+?)\*\*/.exec(entry[0]) || [null, entry[0].slice(2)])[1];
const entryCount = (doc) => doc.sections.reduce((n, s) => n + s.entries.length, 0);

function sectionOf(doc, title) {
  let s = doc.sections.find((x) => x.title.toLowerCase() === title.toLowerCase());
  if (!s) {
    s = { title, entries: [], notes: [] };
    doc.sections.push(s);
  }
  return s;
}

function addEntry(doc, section, title, lines) {
  const exists = doc.sections.some((s) => s.entries.some((e) => entryTitle(e).toLowerCase() === title.toLowerCase()));
  if (exists) return false;
  sectionOf(doc, section).entries.push(lines);
  return true;
}

function gitSubjects(root, ref) {
  // No shell, and the reference can never be read as an option.
  const out = execFileSync('git', ['log', '--format=%s', '-n', String(GIT_SUBJECTS), '--end-of-options', `${ref}..HEAD`], {
    cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
  });
  return out.split('\n').map((s) => s.trim()).filter(Boolean);
}

function gitSection(subject) {
  const s = subject.toLowerCase();
  if (s.startsWith('sec')) return 'Security & Hardening';
  if (s.startsWith('fix')) return 'Fixed';
  if (s.startsWith('feat')) return 'Added';
  return 'Changed';
}

const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/;

function sliceFiles(root) {
  try {
    return fs.readdirSync(path.join(root, 'docs/changelog')).filter((n) => n.endsWith('.md') && n !== 'README.md' && !n.startsWith('.')).sort();
  } catch {
    return [];
  }
}

function rollChangelog(root, opts, date, check, files, gitRef) {
  const stats = { slices: 0, unreleased: 0, moved: 0, released: null, added: 0 };
  const doc = parseSlice(readFile(root, F.unreleased));
  const newSlices = new Map();

  if (gitRef !== null && !check) {
    let subjects;
    try {
      subjects = gitSubjects(root, gitRef);
    } catch (e) {
      throw new RollFailure(`docs:roll failed — git log failed: ${String(e.stderr || e.message).trim().split('\n')[0]}`);
    }
    for (const subject of subjects) {
      if (addEntry(doc, gitSection(subject), subject, [`- **${subject}**`])) stats.added += 1;
    }
  }
  if (typeof opts['add-changelog'] === 'string' && !check) {
    const title = opts['add-changelog'].trim();
    const refs = textOpt(opts, 'refs').split(',').map((r) => r.trim()).filter(Boolean);
    const summary = textOpt(opts, 'summary').trim();
    let head = `- **${title}**`;
    if (refs.length) head += ` (${refs.map((r) => `[${r}](../../${r.replace(/^\.\//, '')})`).join(', ')})`;
    const lines = summary ? [`${head}:`, `  - ${summary}`] : [head];
    if (addEntry(doc, textOpt(opts, 'section', 'Changed'), title, lines)) stats.added += 1;
  }

  if (typeof opts.release === 'string' || opts.release === true) {
    const version = (typeof opts.release === 'string' ? opts.release : '').replace(/^v/, '');
    if (!SEMVER.test(version)) throw new RollFailure(`docs:roll failed — invalid --release version '${typeof opts.release === 'string' ? opts.release : ''}' (expected a semantic version)`);
    if (entryCount(doc) === 0) throw new RollFailure('docs:roll failed — no unreleased entries to release');
    const rel = `docs/changelog/v${version}.md`;
    if (exists(root, rel)) throw new RollFailure(`docs:roll failed — release slice ${rel} already exists`);
    if (!check) {
      const released = { preamble: [UI_LAYER, '', `# v${version} — ${date}`, '', `Released on ${date}.`], sections: doc.sections.filter((s) => s.entries.length) };
      newSlices.set(rel, renderSlice(released));
      files.set(F.unreleased, unreleasedTemplate());
      stats.released = version;
    }
  } else {
    const max = Math.max(3, Number.parseInt(textOpt(opts, 'max-unreleased', '12'), 10) || 12);
    const count = entryCount(doc);
    if (count > max && !check) {
      const keep = Math.max(3, Math.floor(max / 2));
      const month = date.slice(0, 7);
      let n = 1;
      while (exists(root, `docs/changelog/${month}-cycle-${n}.md`)) n += 1;
      const rel = `docs/changelog/${month}-cycle-${n}.md`;
      const moved = { preamble: [UI_LAYER, '', `# ${month} cycle ${n}`, '', `Entries rolled out of the unreleased slice on ${date}.`], sections: [] };
      let seen = 0;
      for (const s of doc.sections) {
        const stay = [];
        for (const e of s.entries) {
          seen += 1;
          if (seen <= keep) stay.push(e);
          else sectionOf(moved, s.title).entries.push(e);
        }
        s.entries = stay;
      }
      stats.moved = count - keep;
      newSlices.set(rel, renderSlice(moved));
    }
    if (!files.has(F.unreleased)) files.set(F.unreleased, renderSlice(doc));
  }
  for (const [rel, text] of newSlices) files.set(rel, text);

  const current = files.has(F.unreleased) ? parseSlice(files.get(F.unreleased)) : doc;
  stats.unreleased = entryCount(current);
  const names = new Set([...sliceFiles(root), ...[...newSlices.keys()].map((r) => path.posix.basename(r))]);
  names.delete('unreleased.md');
  const ordered = ['unreleased.md', ...[...names].sort().reverse()];
  stats.slices = ordered.length;
  const countOf = (name) => {
    if (name === 'unreleased.md') return stats.unreleased;
    const rel = `docs/changelog/${name}`;
    return entryCount(parseSlice(newSlices.get(rel) ?? readFile(root, rel)));
  };
  const readmeBlock = ['| Slice | Entries |', '|---|---|', ...ordered.map((n) => `| [${n.replace(/\.md$/, '')}](${n}) | ${countOf(n)} |`)];
  files.set(F.changelogReadme, replaceBlock(readFile(root, F.changelogReadme), readmeBlock, F.changelogReadme));

  const highlights = current.sections.flatMap((s) => s.entries.map((e) => `- ${s.title}: ${entryTitle(e)}`));
  const changelogBlock = [
    '## Unreleased Highlights',
    '',
    ...(highlights.length ? highlights : ['_No unreleased changes._']),
    '',
    '## Changelog Archive Index',
    '',
    ...ordered.map((n) => `- [${n.replace(/\.md$/, '')}](docs/changelog/${n})`),
  ];
  files.set(F.changelog, replaceBlock(readFile(root, F.changelog), changelogBlock, F.changelog));
  return stats;
}

// ---------------------------------------------------------------- main

function run(opts) {
  const root = path.resolve(textOpt(opts, 'root', '.'));
  const check = opts.check === true;
  const dryRun = opts['dry-run'] === true;
  const date = textOpt(opts, 'date', todayUtc());
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) throw new RollFailure(`docs:roll failed — invalid --date '${date}' (expected YYYY-MM-DD)`);

  let gitRef = null;
  if (opts['from-git'] !== undefined) {
    gitRef = typeof opts['from-git'] === 'string' ? opts['from-git'] : 'HEAD~5';
    if (gitRef === '' || gitRef.startsWith('-') || gitRef.includes('\0')) {
      throw new RollFailure('docs:roll failed — invalid --from-git reference');
    }
  }

  const missing = REQUIRED.filter((rel) => !exists(root, rel));
  if (missing.length) throw new RollFailure('docs:roll failed — missing required files:', missing);

  const files = new Map();
  const errors = [];
  const roadmapStats = rollRoadmap(root, opts, date, check, files, errors);
  const changelogStats = rollChangelog(root, opts, date, check, files, gitRef);
  for (const rel of [F.roadmap, F.changelog]) {
    const n = lineCount(files.get(rel));
    if (n > MAX_VIEW_LINES) errors.push(`${rel} would have ${n} lines; at most ${MAX_VIEW_LINES} are allowed`);
  }

  const changed = [...files].filter(([rel, text]) => !exists(root, rel) || readFile(root, rel) !== text);
  const result = {
    ok: true, checkOnly: check, dryRun, roadmapStats, changelogStats,
    staleFiles: check ? changed.map(([rel]) => rel) : [], invariantErrors: errors,
    updatedFiles: changed.map(([rel]) => rel),
  };
  if (errors.length) {
    result.ok = false;
    result.failure = new RollFailure('docs:roll failed — invariant violations detected:', errors);
    return result;
  }
  if (check) {
    if (changed.length) {
      result.ok = false;
      result.failure = new RollFailure('docs:roll:check failed — run `npm run docs:roll` to synchronize:', result.staleFiles);
    }
    return result;
  }
  if (!dryRun && changed.length) {
    removeStaleTemps(root);
    commitWrites(root, changed);
  }
  return result;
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
    if (!(e instanceof RollFailure)) throw e;
    result = { ok: false, checkOnly: opts.check === true, dryRun: opts['dry-run'] === true, roadmapStats: null, changelogStats: null, staleFiles: [], invariantErrors: e.items, failure: e };
  }
  if (opts.json) {
    const { failure, ...report } = result;
    if (failure) report.error = failure.message;
    console.log(JSON.stringify(report, null, 2));
    return result.ok ? 0 : 1;
  }
  if (!result.ok) {
    console.error([result.failure.message, ...result.failure.items.map((i) => `  - ${i}`)].join('\n'));
    return 1;
  }
  if (result.checkOnly) {
    console.log('docs:roll:check OK — ROADMAP.md, CHANGELOG.md, docs/roadmap/, and docs/changelog/ are synchronized');
  } else {
    const r = result.roadmapStats;
    const c = result.changelogStats;
    console.log(`docs:roll${result.dryRun ? ' (dry-run)' : ''} OK — ${result.updatedFiles.length} file(s) updated; roadmap rolled=${r.rolled}, promoted=${r.promoted}; changelog slices=${c.slices}, unreleased=${c.unreleased}`);
  }
  return 0;
}

process.exitCode = main(process.argv.slice(2));
