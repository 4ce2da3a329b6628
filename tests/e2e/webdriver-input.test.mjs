// The WebDriver helper clicks and types as a user does, once the element can take it: one that is
// hidden, covered, disabled, sliding in, pushed about by the page or not yet in the page when the
// test acts (as a page that is still rendering on a loaded machine shows it) takes the click or the
// keys when it is ready, and not before; the driver alone answers "element not interactable" or
// lets the cover take the click.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, freshProfile } from './lib/desktop.mjs';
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

// Each case puts a target (#target) into the page in a state that takes no input yet and makes it
// ready by the page's own doing (a timer of 400 ms, or the end of its slide), noting that time in
// window.__readyAt; the target notes the time of the input it takes in window.__tookAt. `later`
// is what makes it ready after the timer.
const later = (ready) => `setTimeout(() => { ${ready} window.__readyAt = performance.now(); }, 400);`;
const cases = [
  ['hidden until shown', `target.style.display = 'none'; ${later(`target.style.display = '';`)}`],
  ['covered by another element until it goes', `const cover = document.createElement('div'); cover.id = 'cover';
     cover.style.cssText = 'position:fixed;inset:0;z-index:100001;background:rgba(0,0,0,.2)'; document.body.append(cover);
     ${later(`cover.remove();`)}`],
  ['disabled until enabled', `target.disabled = true; ${later(`target.disabled = false;`)}`],
  // The slide starts at once: the style read between the two transforms makes the second a transition.
  ['sliding in', `target.style.transform = 'translateX(-250px)'; getComputedStyle(target).transform;
     target.style.transition = 'transform 1.2s linear'; target.style.transform = 'none';
     target.addEventListener('transitionend', () => (window.__readyAt = performance.now()));`],
  // Moved by the page itself, a pixel at a time, as content loading above it pushes it down.
  ['pushed down by the page', `let step = 0; const push = setInterval(() => {
       target.style.top = (300 + ++step) + 'px';
       if (step === 25) { clearInterval(push); window.__readyAt = performance.now(); }
     }, 30);`]
];

async function setUp(tag, script) {
  await app.exec(`
    document.getElementById('target')?.remove(); document.getElementById('cover')?.remove();
    window.__readyAt = null; window.__tookAt = null;
    const target = document.createElement(arguments[0]);
    target.id = 'target';
    target.style.cssText = 'position:fixed;left:300px;top:300px;width:160px;height:40px;z-index:100000';
    if (arguments[0] === 'button') { target.textContent = 'Target'; target.onclick = () => (window.__tookAt ??= performance.now()); }
    else target.oninput = () => (window.__tookAt ??= performance.now());
    document.body.append(target);
    ${script}
    return true;`, tag);
}

const times = () => app.exec('return { readyAt: window.__readyAt, tookAt: window.__tookAt, value: document.getElementById("target").value }');

for (const [name, script] of cases) {
  test(`a click on an element ${name} lands once it is ready`, async () => {
    await setUp('button', script);
    await app.click(await app.findCss('#target'));
    const { readyAt, tookAt } = await times();
    assert.ok(readyAt !== null && tookAt !== null && tookAt >= readyAt, `ready at ${readyAt}, clicked at ${tookAt}`);
  });
}

test('a click on an element out of view scrolls it into view and lands at once', async () => {
  await setUp('button', `target.style.position = 'absolute'; target.style.top = '5000px'; document.body.style.minHeight = '6000px';`);
  await app.click(await app.findCss('#target'));
  assert.notEqual((await times()).tookAt, null);
  await app.exec('document.body.style.minHeight = ""; scrollTo(0, 0); return true');
});

test('keys typed into an input that is shown later reach it once it is shown', async () => {
  await setUp('input', `target.style.display = 'none'; ${later(`target.style.display = '';`)}`);
  await app.type(await app.findCss('#target'), 'Velmar');
  const { readyAt, tookAt, value } = await times();
  assert.equal(value, 'Velmar');
  assert.ok(readyAt !== null && tookAt >= readyAt);
});

test('a click by selector waits for the element to be in the page', async () => {
  await app.exec(`document.getElementById('target')?.remove(); window.__tookAt = null;
    setTimeout(() => { const b = document.createElement('button'); b.id = 'target'; b.textContent = 'Late';
      b.style.cssText = 'position:fixed;left:300px;top:300px;z-index:100000'; b.onclick = () => (window.__tookAt = performance.now());
      document.body.append(b); }, 400); return true;`);
  await app.clickCss('#target');
  assert.notEqual(await app.exec('return window.__tookAt'), null);
});
