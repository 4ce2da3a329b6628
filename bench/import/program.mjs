#!/usr/bin/env node
// Import benchmarks in the real program (its web view, native HTTP facility, SMB proxy and a real
// smbd), each figure beside a baseline measured in the same run:
//   1. tag reading of 200 files (MP3, FLAC, M4A with 30 KB covers, Ogg, Opus) through the SMB
//      proxy: files/s and range requests per file, by blocks and one request per read, beside
//      music-metadata's parse of the same local files in Node and the page's read of them whole;
//      the blocks read one file after the other and several at once, as the import reads them;
//      one range request from the page beside Node's fetch of the same range;
//   2. the whole import (scan, fast and deep pass) of 2,000 small files in 200 folders, a local
//      folder library and the same files as an SMB library, beside music-metadata's parse of the
//      2,000 files in Node.
// Runs in a network namespace of its own (as root). IMPORT_BENCH_FILES changes the 2,000.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startSamba } from '../../tests/e2e/lib/samba.mjs';

const run = promisify(execFile);
const self = fileURLToPath(import.meta.url);
const repo = fileURLToPath(new URL('../../', import.meta.url));
const LAN = '10.78.0.1';
const IMPORT_FILES = Number(process.env.IMPORT_BENCH_FILES ?? 2000);
const PER_FOLDER = 10;

if (!process.env.VELMAR_BENCH_IN_NS) {
  const setup = `ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add ${LAN}/24 dev v0 && ip link set v0 up && ip link set v1 up && ip route add default dev v0 && exec "$@"`;
  const child = spawn('unshare', ['-n', 'sh', '-c', setup, 'sh', process.execPath, self], { cwd: repo, env: { ...process.env, VELMAR_BENCH_IN_NS: '1' }, stdio: 'inherit' });
  process.exit(await new Promise((done) => child.on('exit', (code, signal) => done(signal ? 1 : code ?? 1))));
}

const { startDesktop, freshProfile } = await import('../../tests/e2e/lib/desktop.mjs');
const { launch } = await import('../../tests/e2e/lib/webdriver.mjs');
const { interfaceBundle } = await import('../../tests/e2e/lib/interface-bundle.mjs');
const { parseBuffer } = await import('music-metadata');

const freePort = () => new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});

/** Runs the jobs a few at a time: each is a process of its own. */
async function inParallel(jobs, width = 8) {
  const queue = [...jobs];
  await Promise.all(Array.from({ length: width }, async () => {
    while (queue.length) await queue.shift()();
  }));
}

const CODECS = { mp3: ['-c:a', 'libmp3lame', '-b:a', '128k'], flac: ['-c:a', 'flac'], m4a: ['-c:a', 'aac'], ogg: ['-c:a', 'libvorbis'], opus: ['-c:a', 'libopus'] };

/** 200 files of five formats (the M4A files with a 30 KB cover), distinct tags each. */
async function tagFixtures(folder) {
  mkdirSync(folder, { recursive: true });
  const cover = join(folder, 'cover.jpg');
  await run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'nullsrc=s=224x224,geq=random(1)*255:128:128,format=yuvj420p', '-frames:v', '1', cover]);
  const jobs = [];
  for (let i = 0; i < 200; i++) {
    const ext = ['mp3', 'flac', 'm4a', 'ogg', 'opus'][i % 5];
    const tags = ['-metadata', `title=Tone ${i}`, '-metadata', `artist=Bench Artist ${i % 7}`, '-metadata', `album=Bench Album ${i % 20}`, '-metadata', `track=${i % 12 + 1}/12`, '-metadata', 'date=2015'];
    const picture = ext === 'm4a' ? ['-i', cover, '-map', '0:a', '-map', '1:v', '-c:v', 'copy', '-disposition:v', 'attached_pic'] : [];
    jobs.push(() => run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${300 + i}:duration=2`, ...picture, ...CODECS[ext], ...tags, join(folder, `${String(i).padStart(3, '0')}.${ext}`)]));
  }
  await inParallel(jobs);
  rmSync(cover);
  return readdirSync(folder).sort();
}

/** IMPORT_FILES small MP3 files, PER_FOLDER to an album folder, every one its own title. */
async function importFixtures(folder) {
  const base = join(folder, 'base.mp3');
  mkdirSync(folder, { recursive: true });
  await run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'libmp3lame', '-b:a', '64k', base]);
  const jobs = [];
  for (let i = 0; i < IMPORT_FILES; i++) {
    const a = Math.floor(i / PER_FOLDER);
    const dir = join(folder, `Artist ${a % 40}`, `Album ${a}`);
    mkdirSync(dir, { recursive: true });
    const tags = { title: `Song ${i}`, artist: `Artist ${a % 40}`, album_artist: `Artist ${a % 40}`, album: `Album ${a}`, track: `${(i % PER_FOLDER) + 1}/${PER_FOLDER}`, date: '2001' };
    jobs.push(() => run('ffmpeg', ['-loglevel', 'error', '-i', base, '-c', 'copy', ...Object.entries(tags).flatMap(([k, v]) => ['-metadata', `${k}=${v}`]), join(dir, `${String(i % PER_FOLDER).padStart(2, '0')}.mp3`)]));
  }
  await inParallel(jobs);
  rmSync(base);
}

function listFiles(folder) {
  const out = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) out.push(...listFiles(path));
    else out.push(path);
  }
  return out.sort();
}

const MIME = { mp3: 'audio/mpeg', flac: 'audio/flac', m4a: 'audio/mp4', ogg: 'audio/ogg', opus: 'audio/opus' };
async function nodeParse(paths) {
  const t0 = performance.now();
  for (const path of paths) {
    const bytes = readFileSync(path);
    await parseBuffer(bytes, { mimeType: MIME[path.split('.').pop()], size: bytes.length });
  }
  return performance.now() - t0;
}

// smbd with read-only guest shares {name: path}, on a port of its own; stopped by its pid.
function startGuestShares(root, port, shares) {
  return startSamba({ root, port, shares: Object.fromEntries(Object.entries(shares).map(([name, path]) => [name, { path }])) });
}

const work = mkdtempSync(join(tmpdir(), 'velmar-import-bench-'));
chmodSync(work, 0o755);
let samba, desktop, app;
try {
  console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log('generating fixtures...');
  const tagNames = await tagFixtures(join(work, 'tags'));
  await importFixtures(join(work, 'import'));
  await run('chmod', ['-R', 'a+rX', work]);
  const [smbPort, proxyPort] = [await freePort(), await freePort()];
  samba = await startGuestShares(join(work, 'samba'), smbPort, { tags: join(work, 'tags'), library: join(work, 'import') });
  const tagPaths = tagNames.map((n) => join(work, 'tags', n));
  const importPaths = listFiles(join(work, 'import'));

  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop), { env: { SMB_PROXY_PORT: String(proxyPort) } });
  await app.waitFor('return !!window.__VELMAR_IPC__ && document.readyState === "complete" && location.pathname.startsWith("/app")', 60000);
  await app.exec(await interfaceBundle('bench/import/operations.ts', 'VelmarBench'));
  const inPage = async (body, ...a) => {
    const answer = await app.evaluate(`const ops = window.VelmarBench; ${body}`, ...a);
    if ('err' in answer) throw new Error(`in the page: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };
  await inPage('await ops.openMusicDb(); await ops.loadLibraryRegistry(); return true;');
  const proxy = await inPage('return await ops.restartSmbProxy({ stop: false });');
  const tagsId = await inPage(`return await ops.addSmbLibrary({ host: '127.0.0.1', port: args[0], share: 'tags', friendlyName: 'Tags' });`, smbPort);

  // 1. Tag reading through the proxy.
  const urls = tagNames.map((n) => `${proxy}/smb/${tagsId}/${encodeURIComponent(n)}`);
  const reading = await inPage(`return await ops.readAll(args[0]);`, urls);
  const nodeTagMs = await nodeParse(tagPaths);
  await inPage('await ops.allowFolder({ path: args[0] }); return true;', join(work, 'tags'));
  const pageLocalMs = await inPage('const t0 = performance.now(); for (const p of args[0]) await ops.readTrackMetadata({ href: "file://" + p, sourceType: "filesystem" }); return performance.now() - t0;', tagPaths);
  const oneRange = await inPage('return await ops.rangeLatency(args[0], 200);', urls[0]);
  const nodeBlocks = await (async () => {
    const t0 = performance.now();
    for (const url of urls) await (await fetch(url, { headers: { Range: 'bytes=0-262143' } })).arrayBuffer();
    return (performance.now() - t0) / urls.length;
  })();
  const nodeRange = await (async () => {
    const t0 = performance.now();
    for (let i = 0; i < 200; i++) await (await fetch(urls[0], { headers: { Range: 'bytes=0-0' } })).arrayBuffer();
    return (performance.now() - t0) / 200;
  })();

  // 2. The whole import, local then over SMB.
  await inPage('await ops.allowFolder({ path: args[0] }); return true;', join(work, 'import'));
  const localImport = await inPage(`const id = ops.addFilesystemLibrary({ rootPath: args[0], friendlyName: 'Local bench' }); return await ops.timedImport(id);`, join(work, 'import'));
  // The same music again, over SMB: read from an empty database, or every album would be a copy.
  await inPage('await ops.clearMusic(); return true;');
  const smbImport = await inPage(`const id = await ops.addSmbLibrary({ host: '127.0.0.1', port: args[0], share: 'library', friendlyName: 'SMB bench' }); return await ops.timedImport(id);`, smbPort);
  const nodeImportMs = await nodeParse(importPaths);

  const rate = (count, ms) => `${(count / (ms / 1000)).toFixed(0)} files/s`;
  const line = (label, value) => `  ${label.padEnd(64)} ${value}`;
  const sum = (o) => o.scanMs + o.ingestMs;
  console.log([
    '',
    `IMPORT BENCH | tag reading of ${tagNames.length} files (MP3, FLAC, M4A with 30 KB covers, Ogg, Opus) through the SMB proxy`,
    line('blocks (the probe brings 256 KiB, then 64 KiB blocks)', `${rate(tagNames.length, reading.blocks.ms)}, ${(reading.blocks.requests / tagNames.length).toFixed(2)} requests per file (most ${reading.blocks.most})`),
    line('  of which waiting for the probe, per file', `${(reading.blocks.probeMs / tagNames.length).toFixed(2)} ms`),
    line('  baseline: Node fetch of the same first blocks, per file', `${nodeBlocks.toFixed(2)} ms`),
    line(`blocks, ${reading.ahead.width} files on their way at once (how the import reads a folder)`, `${rate(tagNames.length, reading.ahead.ms)}, ${(reading.ahead.requests / tagNames.length).toFixed(2)} requests per file (most ${reading.ahead.most})`),
    line('blocks, 2 files on their way at once', `${rate(tagNames.length, reading.two.ms)}, ${(reading.two.requests / tagNames.length).toFixed(2)} requests per file (most ${reading.two.most})`),
    line('one request per read of the tag reader', `${rate(tagNames.length, reading.plain.ms)}, ${(reading.plain.requests / tagNames.length).toFixed(2)} requests per file (most ${reading.plain.most})`),
    line('tags identical between the four, every file', `${reading.identical}/${tagNames.length}`),
    line('baseline: music-metadata parse of the same local files in Node', rate(tagNames.length, nodeTagMs)),
    line('baseline: the page reading the same local files whole', rate(tagNames.length, pageLocalMs)),
    line('one range request from the page (mean of 200)', `${oneRange.toFixed(2)} ms`),
    line('baseline: Node fetch of the same range (mean of 200)', `${nodeRange.toFixed(2)} ms`),
    '',
    `IMPORT BENCH | whole import of ${importPaths.length} files in ${importPaths.length / PER_FOLDER} folders (scan, fast pass, deep pass, index)`,
    line('local folder library: scan / ingest', `${(localImport.scanMs / 1000).toFixed(1)} s / ${(localImport.ingestMs / 1000).toFixed(1)} s, ${rate(importPaths.length, sum(localImport))} (${localImport.albums} albums, ${localImport.tracks} tracks)`),
    line('SMB library through the proxy: scan / ingest', `${(smbImport.scanMs / 1000).toFixed(1)} s / ${(smbImport.ingestMs / 1000).toFixed(1)} s, ${rate(importPaths.length, sum(smbImport))} (${smbImport.albums} albums, ${smbImport.tracks} tracks)`),
    line('baseline: music-metadata parse of the same files in Node', `${(nodeImportMs / 1000).toFixed(1)} s, ${rate(importPaths.length, nodeImportMs)}`),
    '',
    `load average at end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`
  ].join('\n'));
  if (reading.identical !== tagNames.length) throw new Error('the range sources read different tags');
} finally {
  await app?.close();
  await desktop?.stop();
  await samba?.stop();
  rmSync(work, { recursive: true, force: true });
}
