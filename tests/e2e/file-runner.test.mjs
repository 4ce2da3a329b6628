// The test-file runner ends everything a real-program test file started, however the file ends:
// a file that hangs is ended at its time limit, and a runner that is stopped (Ctrl-C, a cancelled
// CI job) ends its running files; afterwards none of the file's processes is left, among them the
// program, WebKitWebDriver, the fakes, PulseAudio, and smbd in a session of its own. A file that
// passed but left a process behind fails.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const RUNNER = 'tests/shared/file-runner.mjs';
const HANGS = 'tests/e2e/fixtures/starts-and-hangs.test.mjs';
const LEAVES = 'tests/e2e/fixtures/leaves-a-process.test.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The processes whose environment holds the fixture's mark, as "pid name".
function marked(marker) {
  return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).flatMap((pid) => {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(marker)) return [];
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z') ? [] : [`${pid} ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`];
    } catch {
      return [];
    }
  });
}

// Whether the process of a snapshot line ("pid start-time name") still runs (the same process: a
// pid may have been given to another since).
function stillRuns(line) {
  const [pid, start] = line.split(' ');
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return fields[19] === start && fields[0] !== 'Z';
  } catch {
    return false;
  }
}

const snapshotOf = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

const cases = [
  // The limit bounds a file that hangs; under a heavy load the fixture may not have started
  // everything by then, and whatever it did start must be gone as well.
  { name: 'a file that hangs is ended at its time limit, and everything it started with it', fixture: HANGS, limitMs: 30000, report: /ended because its time limit of 30 s passed/ },
  { name: 'a runner that is stopped ends its running file and everything that file started', fixture: HANGS, limitMs: 3600000, stopWhenReady: true, report: /ended because the runner was stopped/ },
  { name: 'a file that passed but left a process running fails, naming it, and the process is ended', fixture: LEAVES, limitMs: 600000, report: /left running 15 s after it ended, now stopped: \d+ sleep 3600/ }
];

for (const c of cases) {
  test(c.name, { timeout: 600000 }, async () => {
    const work = mkdtempSync(join(tmpdir(), 'velmar-file-runner-'));
    const out = join(work, 'processes');
    const marker = `FIXTURE_PROCESSES=${out}`;
    // TMPDIR: the folders the fixture makes are removed with the test's own.
    const env = { ...process.env, FIXTURE_PROCESSES: out, TMPDIR: work };
    const runner = spawn(process.execPath, [RUNNER, `--file-limit=${c.limitMs}`, c.fixture], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let report = '';
    runner.stdout.on('data', (d) => (report += d));
    runner.stderr.on('data', (d) => (report += d));
    let ended = false;
    const exited = new Promise((r) => runner.once('close', (code, signal) => r(signal ?? code))).finally(() => (ended = true));
    try {
      if (c.stopWhenReady) {
        for (; !snapshotOf(out).includes('ready'); await sleep(100)) assert.equal(ended, false, `the runner ended before the fixture was ready:\n${report}`);
        runner.kill('SIGTERM');
      }
      assert.equal(await exited, 1, report);
      assert.match(report, c.report);
      assert.match(report, new RegExp(`FAILED ${c.fixture}`));
      assert.deepEqual(marked(marker), [], 'processes with the fixture\'s mark still run');
      if (c.fixture !== HANGS) return;

      const started = snapshotOf(out).filter((l) => l !== 'ready');
      assert.ok(started.length > 0, `the fixture recorded nothing it started:\n${report}`);
      if (snapshotOf(out).includes('ready')) {
        const names = started.map((l) => l.split(' ').slice(2).join(' '));
        for (const expected of ['Xvfb', 'dbus-daemon', 'openbox', 'WebKitWebDriver', 'velmar', 'pulseaudio', 'smbd']) {
          assert.ok(names.some((n) => n.startsWith(expected)), `${expected} among ${names.join(', ')}`);
        }
      }
      assert.deepEqual(started.filter(stillRuns), [], 'processes the fixture started still run');
    } finally {
      if (runner.exitCode === null && runner.signalCode === null) runner.kill('SIGKILL');
      rmSync(work, { recursive: true, force: true });
    }
  });
}
