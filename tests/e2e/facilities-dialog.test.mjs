// Native message boxes and yes/no questions, titled "Velmar", answered with the keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, freshProfile, x11, sleep } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';

let desktop;
let app;

before(async () => {
  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop));
  await app.waitFor('return !!window.__VELMAR_IPC__ && document.readyState === "complete"');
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
  let dialog;
  for (let i = 0; i < 50 && !dialog; i++) {
    await sleep(100);
    try {
      const ids = x11(desktop, 'xdotool', ['search', '--onlyvisible', '--name', '^Velmar$']).trim().split('\n');
      if (ids.length >= 2) dialog = ids;
    } catch {}
  }
  assert.ok(dialog, 'a second window titled Velmar appears');
  await sleep(300);
  x11(desktop, 'xdotool', ['key', key]);
  return app.waitFor('return window.__answer');
}

test('a yes/no question answers Yes on Return and No on Escape', async () => {
  assert.deepEqual(await answerWith({ message: 'Delete everything?', title: 'Velmar', kind: 'warning', buttons: 'YesNo' }, 'Return'), { ok: 'Yes' });
  assert.deepEqual(await answerWith({ message: 'Delete everything?', buttons: 'YesNo' }, 'Escape'), { ok: 'No' });
});

test('a message box answers Ok', async () => {
  assert.deepEqual(await answerWith({ message: 'Backup written', kind: 'info' }, 'Return'), { ok: 'Ok' });
});
