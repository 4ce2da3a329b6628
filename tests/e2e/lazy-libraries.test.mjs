// The program's own process starts without libsmbclient and FFmpeg, and the hundred-odd libraries
// they link in turn (Samba, Kerberos, LDAP, codecs, GPU video): libsmbclient is opened by the
// first logon to a share, and the first track the local player decodes opens FFmpeg. At idle after the
// start neither is mapped; the first track played maps FFmpeg and is heard whole.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktop, freshProfile, until } from './lib/desktop.mjs';
import { launch, invokeInPage } from './lib/webdriver.mjs';

const work = mkdtempSync(join(tmpdir(), 'velmar-lazy-libraries-'));
const capture = join(work, 'capture.raw');
const fileSink = join(work, 'alsa-file.conf');
const track = join(work, 'tone.wav');
const SECONDS = 1;

let desktop;
before(async () => {
  // What the output device is given, byte for byte, as fast as it comes.
  writeFileSync(fileSink, `pcm.!default { type plug slave { pcm { type file slave.pcm "null" file "${capture}" format "raw" } format S16_LE rate 44100 channels 2 } }\n`);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS}:sample_rate=44100`, '-ac', '2', '-c:a', 'pcm_s16le', track]);
  desktop = await startDesktop();
});
after(async () => {
  await desktop?.stop();
  rmSync(work, { recursive: true, force: true });
});

/** The libraries of the families asked for that the process maps. */
function mapped(pid, pattern) {
  const names = readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').map((line) => line.split(/\s+/)[5] ?? '');
  return [...new Set(names.filter((name) => pattern.test(name)).map((name) => name.replace(/^.*\//, '')))].sort();
}
const SMB = /\/(libsmbclient|libsmbconf|libsamba-[^/]*|libndr[^/]*)\.so/;
const FFMPEG = /\/(libavcodec|libavformat|libavutil|libswresample)\.so/;

test('at idle after the start the program maps neither libsmbclient nor FFmpeg; the first track played maps FFmpeg and sounds whole', async () => {
  const app = await launch(desktop, freshProfile(desktop, 'lazy'), { env: { ALSA_CONFIG_PATH: `/usr/share/alsa/alsa.conf:${fileSink}` } });
  try {
    await app.waitForLanding('/app/welcome/desktop');
    assert.deepEqual(mapped(app.pid, SMB), []);
    assert.deepEqual(mapped(app.pid, FFMPEG), []);

    const item = { url: track, id: 'tone', title: 'Tone', artist: 'Tones', album: 'Tones', artwork: '' };
    assert.deepEqual(await invokeInPage(app, 'set_playlist', { tracks: [item], index: 0, autoPlay: true }), { ok: null });
    const bytes = SECONDS * 44100 * 4;
    await until(async () => existsSync(capture) && statSync(capture).size >= bytes && (await invokeInPage(app, 'get_transport_info')).ok?.state === 'STOPPED', 'the track played to its end', 60000);
    assert.equal(statSync(capture).size, bytes);
    assert.deepEqual(mapped(app.pid, FFMPEG).map((name) => name.replace(/\.so.*$/, '')), ['libavcodec', 'libavformat', 'libavutil', 'libswresample']);
    assert.deepEqual(mapped(app.pid, SMB), []);
  } finally {
    await app.close();
  }
});
