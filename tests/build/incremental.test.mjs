// The build is incremental: `make` builds the interface again only when one of its files changed
// or a folder gained or lost one, two builds of the same sources give the same files, and the step
// that embeds them into the program rewrites its outputs only when they differ (so that an unchanged
// interface recompiles and relinks nothing). The interface is built in a copy of its sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const build = resolve(repo, process.env.BUILD ?? 'build');

// Every file under `dir` with its content's digest.
function digests(dir) {
  const out = {};
  for (const name of readdirSync(dir, { recursive: true }).map(String).sort()) {
    const path = join(dir, name);
    if (statSync(path).isFile()) out[name] = createHash('sha256').update(readFileSync(path)).digest('hex');
  }
  return out;
}

// Sets a file's times an hour back, so that a later write shows in its modification time.
const age = (path) => utimesSync(path, new Date(Date.now() - 3600000), new Date(Date.now() - 3600000));

test('the interface is built again only when its sources changed, and the same sources give the same files', { timeout: 600000 }, async () => {
  const work = mkdtempSync(join(tmpdir(), 'velmar-web-build-'));
  try {
    // A repository with the ignore list: the style sheet's generator scans the project for class
    // names and skips what git ignores (the build folder among them).
    const sources = ['web', 'svelte.config.js', 'vite.config.ts', 'tsconfig.json', 'package.json', 'Makefile', '.gitignore'];
    execFileSync('git', ['init', '-q', work]);
    for (const entry of sources) cpSync(join(repo, entry), join(work, entry), { recursive: true });
    // The copies are older than any build made from them.
    for (const entry of sources) {
      age(join(work, entry));
      if (statSync(join(work, entry)).isDirectory()) for (const name of readdirSync(join(work, entry), { recursive: true })) age(join(work, entry, String(name)));
    }
    symlinkSync(join(repo, 'node_modules'), join(work, 'node_modules'));
    // make -q: 0 when the target is up to date, 1 when it would be built.
    const upToDate = () => spawnSync('make', ['-q', 'web'], { cwd: work }).status === 0;
    const makeWeb = () => execFileSync('make', ['--no-print-directory', 'web'], { cwd: work, stdio: 'pipe' });

    assert.equal(upToDate(), false, 'a fresh copy has no interface build');
    makeWeb();
    const first = digests(join(work, 'build/web'));
    assert.ok(first['index.html']);
    assert.equal(upToDate(), true, 'nothing changed since the build');

    // A source file written again without a change: built again, to the same files.
    writeFileSync(join(work, 'web/app.html'), readFileSync(join(work, 'web/app.html')));
    assert.equal(upToDate(), false, 'a newer source file');
    makeWeb();
    assert.deepEqual(digests(join(work, 'build/web')), first);
    assert.equal(upToDate(), true);

    // A file removed from a folder changes the folder.
    rmSync(join(work, 'web/static/favicon-3.png'));
    assert.equal(upToDate(), false, 'a file removed');
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('the embedding step rewrites its outputs only when the interface files differ', () => {
  const work = mkdtempSync(join(tmpdir(), 'velmar-embed-'));
  try {
    const web = join(work, 'web');
    mkdirSync(web);
    writeFileSync(join(web, 'index.html'), '<!doctype html><title>Velmar</title>');
    writeFileSync(join(web, 'app.js'), 'console.log(1);');
    const outputs = [join(work, 'assets.bin'), join(work, 'assets_index.cpp')];
    const embed = () => execFileSync(join(build, 'embed_assets'), [web, ...outputs], { stdio: 'pipe' });
    const times = () => outputs.map((f) => statSync(f).mtimeMs);

    embed();
    outputs.forEach(age);
    const before = times();
    const contents = outputs.map((f) => readFileSync(f));
    // The same files written anew (a build of the same sources): nothing is rewritten.
    writeFileSync(join(web, 'app.js'), 'console.log(1);');
    embed();
    assert.deepEqual(times(), before);
    // A changed file: both outputs are written.
    writeFileSync(join(web, 'app.js'), 'console.log(2);');
    embed();
    assert.ok(times().every((t, i) => t > before[i]), 'the outputs were written');
    assert.ok(outputs.every((f, i) => !readFileSync(f).equals(contents[i])));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
