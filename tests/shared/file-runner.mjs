// Runs test files with Node's test runner, a few at a time, each in a process group and a run of
// its own (processes.mjs), and ends whatever a file started once the file ends, however it ends:
// passed, failed, past its time limit, or the runner itself stopped. A file that passed but left
// processes running fails, naming them. Each file's report is printed whole when it ends.
//
//   node tests/shared/file-runner.mjs [--concurrency=N] [--file-limit=MS] [--test-timeout=MS] FILE...
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { endProcesses, newRun, processesOf, waitForNone } from './processes.mjs';

/** How long what a file started may take to end by itself after the file ended (a web process writes its cache). */
const SETTLE_MS = 15000;

/**
 * Runs `files`; answers true when every file passed and left nothing running.
 * fileLimitMs bounds each file as a whole, testTimeoutMs each test (Node's --test-timeout).
 */
export async function runTestFiles(files, { concurrency = 4, fileLimitMs = 900000, testTimeoutMs, cwd, log = console.log } = {}) {
  const results = [];
  const running = new Set();
  let stopping = false;
  const onSignal = (sig) => {
    stopping = true;
    log(`\nfile-runner: ${sig}; ending the running files and what they started`);
    for (const run of running) run.stop();
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);

  const queue = [...files];
  const worker = async () => {
    for (let file; !stopping && (file = queue.shift()); ) {
      const run = startFile(file, { fileLimitMs, testTimeoutMs, cwd });
      running.add(run);
      log(`▶ ${file}`);
      const result = await run.done;
      running.delete(run);
      results.push(result);
      log(`\n─── ${file}: ${result.passed ? 'passed' : 'FAILED'} (${Math.round(result.ms / 1000)} s)\n${result.output.trimEnd()}`);
      for (const note of result.notes) log(`file-runner: ${note}`);
      log(`─── end of ${file}\n`);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, concurrency) }, worker));
  process.off('SIGINT', onSignal);
  process.off('SIGTERM', onSignal);

  const failed = results.filter((r) => !r.passed);
  log(`file-runner: ${results.length - failed.length} of ${files.length} files passed`);
  for (const r of failed) log(`  FAILED ${r.file}${r.notes.length ? `: ${r.notes.join('; ')}` : ''}`);
  return failed.length === 0 && results.length === files.length;
}

function startFile(file, { fileLimitMs, testTimeoutMs, cwd }) {
  const started = Date.now();
  const { token, env } = newRun();
  delete env.NODE_TEST_CONTEXT; // a runner started from a test: else Node's runner sees itself nested and runs nothing
  const args = ['--test', '--test-reporter=spec', ...(testTimeoutMs ? [`--test-timeout=${testTimeoutMs}`] : []), file];
  // A process group of its own, so that the file's processes are found even without their mark.
  const child = spawn(process.execPath, args, { env, cwd, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  const group = child.pid;
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const notes = [];
  let cut = null;
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  // The output is whole once the pipes close; a process that holds them and outlived the file is
  // ended below, so this is awaited only after that, and for a moment at most.
  const closed = new Promise((r) => child.once('close', r));
  const stop = (why) => {
    if (cut || child.exitCode !== null || child.signalCode !== null) return;
    cut = why;
    const signalGroup = (sig) => { try { process.kill(-group, sig); } catch {} };
    signalGroup('SIGTERM');
    setTimeout(() => signalGroup('SIGKILL'), 10000).unref();
  };
  const limit = setTimeout(() => stop(`its time limit of ${Math.round(fileLimitMs / 1000)} s passed`), fileLimitMs);

  const done = (async () => {
    const { code, signal } = await exited;
    clearTimeout(limit);
    const find = () => processesOf({ token, group });
    if (cut) notes.push(`ended because ${cut}`);
    else if (code !== 0) notes.push(`the test runner exited with ${signal ?? code}`);
    // What a file that ended by itself started may still be ending; what a stopped file
    // started is ended at once.
    if (!cut) {
      const left = await waitForNone(find, SETTLE_MS);
      if (left.length > 0) {
        const { ended } = await endProcesses(find);
        if (ended.length > 0) notes.push(`left running ${Math.round(SETTLE_MS / 1000)} s after it ended, now stopped: ${ended.join(', ')}`);
      }
    }
    const { ended, unkillable } = await endProcesses(find);
    if (cut && ended.length > 0) notes.push(`stopped what it had started: ${ended.join(', ')}`);
    if (unkillable.length > 0) notes.push(`still running after SIGKILL: ${unkillable.join(', ')}`);
    await Promise.race([closed, new Promise((r) => setTimeout(r, 5000).unref())]);
    return { file, passed: !cut && code === 0 && notes.length === 0, ms: Date.now() - started, output, notes };
  })();
  return { done, stop: () => stop('the runner was stopped') };
}

// As a command.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const options = {};
  const files = [];
  for (const arg of process.argv.slice(2)) {
    const m = /^--(concurrency|file-limit|test-timeout)=(\d+)$/.exec(arg);
    if (m) options[{ concurrency: 'concurrency', 'file-limit': 'fileLimitMs', 'test-timeout': 'testTimeoutMs' }[m[1]]] = Number(m[2]);
    else files.push(arg);
  }
  process.exit((await runTestFiles(files, options)) ? 0 : 1);
}
