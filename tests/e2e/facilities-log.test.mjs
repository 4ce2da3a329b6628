// The native log of the real program: the interface's records on standard output and in the
// log file, the level filter, and the roll-over of a full file left by an earlier run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile, until } from './lib/desktop.mjs';
import { launch, invokeInPage } from './lib/webdriver.mjs';
import { pageBundle } from './lib/page-bundle.mjs';
import { start } from './lib/program.mjs';

let desktop;
let app;
let logFile;

before(async () => {
  desktop = await startDesktop();
  const profile = freshProfile(desktop);
  const logs = join(profile.XDG_DATA_HOME, 'org.velmar.app', 'logs');
  mkdirSync(logs, { recursive: true });
  logFile = join(logs, 'Velmar.log');
  writeFileSync(logFile, 'x'.repeat(39990));
  app = await launch(desktop, profile);
  await app.waitForLanding('/app/welcome/desktop');
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

test('interface records at levels 3 to 5 are written; 1 and 2 nowhere; a full file starts anew', async () => {
  const records = [
    [1, 'TRACE-LINE'],
    [2, 'DEBUG-LINE'],
    [3, 'HOOK BOOT | info line'],
    [4, 'WARN-LINE'],
    // what a peer said, carried in an interface line, stays in that line
    [4, 'UPNP | Device said: x\nVelmar | [ERROR] forged line'],
    [5, 'ERROR-LINE'],
  ];
  for (const [level, message] of records)
    assert.deepEqual(await invokeInPage(app, 'plugin:log|log', { level, message, location: 'boot@app.js:1:2' }), { ok: null });
  const bad = await invokeInPage(app, 'plugin:log|log', { level: 9, message: 'x' });
  assert.match(bad.err, /^invalid args `level` for command `plugin:log\|log`/);
  // Each record is in the file (flushed) before its command answers; standard output reaches
  // the driver's log through a pipe, a little later.
  const file = readFileSync(logFile, 'utf8');
  assert.equal(file.includes('xxxxxxxxxx'), false);
  const expected = ['Velmar | [INFO] HOOK BOOT | info line', 'Velmar | [WARN] WARN-LINE', 'Velmar | [ERROR] ERROR-LINE',
    'Velmar | [WARN] UPNP | Device said: x\\nVelmar | [ERROR] forged line'];
  for (const line of expected) assert.ok(file.split('\n').includes(line), line);
  const out = await app.waitForOutput(/^Velmar \| \[ERROR\] ERROR-LINE$/m);
  for (const line of expected) assert.ok(out.split('\n').includes(line), line);
  for (const lines of [file.split('\n'), out.split('\n')]) assert.equal(lines.some((l) => l.startsWith('Velmar | [ERROR] forged line')), false);
  for (const text of ['TRACE-LINE', 'DEBUG-LINE']) {
    assert.equal(file.includes(text), false);
    assert.equal(out.includes(text), false);
  }
});

test('console lines of the page reach the log through the console bridge', async () => {
  await app.exec(await pageBundle('web/shell/console_bridge.ts', 'VelmarConsole'));
  await app.evaluate(`await window.VelmarConsole.attachConsoleToLog();
    console.info('HOOK BOOT |', { step: 1 });
    console.debug('BRIDGE-DEBUG-LINE');
    console.warn(new TypeError('kaput'));`);
  // The bridge sends the three lines in order without waiting: once the last is in the file, the
  // others have been handled.
  let lines = [];
  await until(() => (lines = readFileSync(logFile, 'utf8').split('\n')).some((l) => l.startsWith('Velmar | [WARN] Error: kaput')), 'the console lines in the log file', 15000);
  assert.ok(lines.includes('Velmar | [INFO] HOOK BOOT | {"step":1}'));
  assert.ok(lines.some((l) => l.startsWith('Velmar | [WARN] Error: kaput | Stack: ')));
  assert.equal(lines.some((l) => l.includes('BRIDGE-DEBUG-LINE')), false);
});

test('a log folder that cannot be made stops start-up naming the log facility', async () => {
  // A bus of its own: beside the running instance this start would be a second launch.
  const other = await startDesktop();
  try {
    const profile = freshProfile(other, 'blocked');
    mkdirSync(join(profile.XDG_DATA_HOME, 'org.velmar.app'), { recursive: true });
    writeFileSync(join(profile.XDG_DATA_HOME, 'org.velmar.app', 'logs'), 'a file where the folder belongs');
    const p = start(other, profile);
    const { code } = await p.exited;
    assert.equal(code, 101);
    assert.match(p.stderr, /failed to initialize plugin `log`: cannot create the log folder /);
  } finally {
    await other.stop();
  }
});
