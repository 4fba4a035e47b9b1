// Packs the built page (dist/) into the archive the plug-in embeds: every file deflated, a
// directory entry for every folder, names relative to the page root with "/" separators.
// Input: $WEBUI_DIST_DIR or dist/. Output: $WEBUI_ZIP_OUT, or the first argument, or dist-zip/webui.zip.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dist = path.resolve(root, process.env.WEBUI_DIST_DIR || 'dist');
const out = path.resolve(root, process.env.WEBUI_ZIP_OUT || process.argv[2] || 'dist-zip/webui.zip');

function fail(message) {
  console.error(`[pack-zip] ${message}`);
  process.exit(1);
}

if (!fs.existsSync(path.join(dist, 'index.html'))) fail(`${dist}/index.html is missing: run vite build first.`);

fs.mkdirSync(path.dirname(out), { recursive: true });
fs.rmSync(out, { force: true });

// Entry order: files of a folder first (index.html leads), then each subfolder's entry followed
// by its contents. A fixed order and fixed times keep the archive identical for identical pages,
// so the plug-in's embedded resource only changes when the page does.
function listEntries(dir, prefix = '') {
  const items = fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1));
  const files = items.filter((d) => d.isFile()).map((d) => prefix + d.name);
  files.sort((a, b) => (a === 'index.html' ? -1 : b === 'index.html' ? 1 : 0));
  const folders = items
    .filter((d) => d.isDirectory())
    .flatMap((d) => [prefix + d.name + '/', ...listEntries(path.join(dir, d.name), prefix + d.name + '/')]);
  return [...files, ...folders];
}

const FIXED_TIME = new Date('2000-01-01T00:00:00Z');
const entryNames = listEntries(dist);
for (const name of entryNames) fs.utimesSync(path.join(dist, name), FIXED_TIME, FIXED_TIME);

// -X: no extra attributes; -Z deflate with -9 for every file; -n : so that no suffix is exempt
// from compression; -@ takes the names in the order above, folders as entries of their own.
try {
  execFileSync('zip', ['-q', '-X', '-9', '-Z', 'deflate', '-n', ':', '-@', out], {
    cwd: dist,
    input: entryNames.join('\n') + '\n',
    stdio: ['pipe', 'inherit', 'inherit'],
    env: { ...process.env, TZ: 'UTC' },
  });
} catch (e) {
  fail(`zip failed (${e.message}); Debian's zip package is needed.`);
}

// Check the result: every file deflated, every folder present, no absolute or "./" names.
const listing = execFileSync('zipinfo', ['-v', out], { encoding: 'utf8' });
const entries = [...listing.matchAll(/^Central directory entry #\d+:\n-+\n\n\s+(.+)\n[\s\S]*?compression method:\s+(.+)\n/gm)].map(
  (m) => ({ name: m[1].trim(), method: m[2].trim() }),
);
if (entries.length === 0) fail('could not read the archive back.');

const names = new Set(entries.map((e) => e.name));
for (const { name, method } of entries) {
  if (name.startsWith('/') || name.startsWith('./') || name.includes('\\')) fail(`bad entry name "${name}"`);
  if (!name.endsWith('/') && method !== 'deflated') fail(`"${name}" is ${method}, not deflated`);
  const parent = path.posix.dirname(name.replace(/\/$/, ''));
  if (parent !== '.' && !names.has(parent + '/')) fail(`no directory entry for "${parent}/"`);
}
if (!names.has('index.html')) fail('index.html is not at the archive root');

const size = fs.statSync(out).size;
console.log(`[pack-zip] ${path.relative(root, out) || out}: ${entries.length} entries, ${size} bytes`);
