// Native message boxes, yes/no questions and the folder chooser, titled "Velmar", answered with the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDesktop, freshProfile } from './lib/desktop.mjs';
import { answerDialog } from './lib/dialogs.mjs';
import { launch } from './lib/webdriver.mjs';

let desktop;
let app;

before(async () => {
  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop));
  await app.waitForLanding('/app/welcome/desktop');
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// Starts the call in the page, answers the dialog with a key, and collects the call's answer.
async function answerWith(args, key) {
  await app.exec(`window.__answer = undefined;
    window.__VELMAR_IPC__.invoke('plugin:dialog|message', arguments[0]).then((v) => (window.__answer = { ok: v }), (e) => (window.__answer = { err: e }));
    return true;`, args);
  await answerDialog(desktop, key);
  return app.waitFor('return window.__answer');
}

test('a yes/no question answers Yes on Return and No on Escape', async () => {
  assert.deepEqual(await answerWith({ message: 'Delete everything?', title: 'Velmar', kind: 'warning', buttons: 'YesNo' }, 'Return'), { ok: 'Yes' });
  assert.deepEqual(await answerWith({ message: 'Delete everything?', buttons: 'YesNo' }, 'Escape'), { ok: 'No' });
});

test('a message box answers Ok', async () => {
  assert.deepEqual(await answerWith({ message: 'Backup written', kind: 'info' }, 'Return'), { ok: 'Ok' });
});

test('a folder picked in the chooser becomes readable by the file commands', async () => {
  const picked = mkdtempSync(join(desktop.root, 'picked-'));
  writeFileSync(join(picked, 'database.json'), '{"version":66}');
  const before = await app.evaluate(`return await window.__VELMAR_IPC__.invoke('plugin:fs|read_text_file', { path: args[0] }).catch((e) => 'refused: ' + e);`, join(picked, 'database.json'));
  assert.match(before.ok, /^refused: forbidden path/);
  await app.exec(`window.__answer = undefined;
    window.__VELMAR_IPC__.invoke('plugin:dialog|open', { options: { directory: true, defaultPath: arguments[0] } })
      .then((v) => (window.__answer = { ok: v }), (e) => (window.__answer = { err: e }));
    return true;`, picked);
  await answerDialog(desktop, 'Return', { folder: picked, pid: app.pid });
  assert.deepEqual(await app.waitFor('return window.__answer'), { ok: picked });
  const after = await app.evaluate(`return await window.__VELMAR_IPC__.invoke('plugin:fs|read_text_file', { path: args[0] });`, join(picked, 'database.json'));
  assert.deepEqual(after, { ok: '{"version":66}' });
});
