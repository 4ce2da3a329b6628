// The web view draws without compositing, and the two layers over a blurred backdrop keep their
// look without it: the search suggestions over the home page and the renderer sheet over the player
// page, in a light and a dark theme, as X shows them. A backdrop filter draws nothing without
// compositing, so what a layer covers must carry the blur itself: tinted only is not enough.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, freshProfile, sleep } from './lib/desktop.mjs';
import { launch } from './lib/webdriver.mjs';
import { captureWindow, programWindow } from './lib/x-capture.mjs';

let desktop;
let app;
before(async () => {
  desktop = await startDesktop();
  app = await launch(desktop, freshProfile(desktop, 'backdrops'), { args: ['--demo'] });
  await app.waitForLanding('/app');
});
after(async () => {
  await app?.close();
  await desktop?.stop();
});

/**
 * How sharp a region of a capture is: the mean squared difference between neighbouring pixels,
 * and the spread of its brightness (what still shows through). A tint of opacity a scales the
 * first by (1 - a)²; a blur of a few pixels takes it down by one or two orders more.
 */
function sharpness({ width, rgb }, { left, top, right, bottom }) {
  const at = (x, y, c) => rgb[(y * width + x) * 3 + c];
  let sum = 0;
  let count = 0;
  let darkest = 255;
  let brightest = 0;
  for (let y = top; y < bottom - 1; y++) {
    for (let x = left; x < right - 1; x++) {
      for (let c = 0; c < 3; c++) {
        sum += (at(x + 1, y, c) - at(x, y, c)) ** 2 + (at(x, y + 1, c) - at(x, y, c)) ** 2;
        count += 1;
      }
      const light = (at(x, y, 0) + at(x, y, 1) + at(x, y, 2)) / 3;
      darkest = Math.min(darkest, light);
      brightest = Math.max(brightest, light);
    }
  }
  return { energy: sum / count, spread: brightest - darkest };
}

/**
 * A capture of the window once the regions show the same pixels twice in a row, and pixels other
 * than those of `changedFrom` (a capture) if given: the page has drawn what it was asked to (a
 * layer fading in moves until it has, and X shows the last picture until the next one comes).
 */
async function settledCapture(regions, changedFrom) {
  const window = await programWindow(desktop, app.pid);
  const pixels = (shot) => regions.map((r) => {
    const rows = [];
    for (let y = r.top; y < r.bottom; y++) rows.push(shot.rgb.subarray((y * shot.width + r.left) * 3, (y * shot.width + r.right) * 3));
    return Buffer.concat(rows);
  });
  const same = (a, b) => pixels(a).every((p, i) => p.equals(pixels(b)[i]));
  let last = captureWindow(desktop, window);
  for (const end = Date.now() + 30000; ; ) {
    await sleep(100);
    const next = captureWindow(desktop, window);
    if (same(next, last) && !(changedFrom && same(next, changedFrom))) return next;
    if (Date.now() > end) throw new Error(`the window ${changedFrom ? 'did not change or ' : ''}kept changing for 30 s`);
    last = next;
  }
}

/**
 * Opens the layer (a script), checks that each region under it is blurred, not only tinted by the
 * layer's `alpha`, and still shows the page, runs `alsoWhileOpen`, and closes it (a script).
 */
async function assertBlurredUnder(layer, regions, alpha, open, close, alsoWhileOpen = async () => {}) {
  const before = await settledCapture(regions.map((r) => r.box));
  await app.exec(open);
  await app.waitFor(`return !!document.querySelector('[data-testid="${layer}"]')`);
  const covered = await settledCapture(regions.map((r) => r.box), before);
  for (const { name, box } of regions) {
    const plain = sharpness(before, box);
    const under = sharpness(covered, box);
    const ratio = under.energy / plain.energy;
    // Tinted only, the ratio is (1 - alpha)² (0.16 under the suggestions, 0.36 under the sheet);
    // blurred as before compositing went, 0.001 to 0.007.
    assert.ok(ratio < (1 - alpha) ** 2 / 4, `${layer}: ${name} is not blurred (sharpness ${ratio.toFixed(4)} of the uncovered page)`);
    assert.ok(under.spread > 8, `${layer}: ${name} shows nothing of the page (brightness spread ${under.spread})`);
  }
  await alsoWhileOpen();
  await app.exec(close);
  await app.waitFor(`return !document.querySelector('[data-testid="${layer}"]')`);
}

test('the web view draws without compositing: the page has no 3D transforms', async () => {
  assert.equal(await app.exec("return matchMedia('(-webkit-transform-3d)').matches"), false);
});

for (const theme of ['light', 'dark']) {
  test(`in the ${theme} theme, the page under the search suggestions and the player page and dock under the renderer sheet are blurred`, async () => {
    await app.exec(`localStorage.setItem('theme-mode', '${theme}'); location.assign('/app');`);
    await app.waitForLanding('/app');
    await app.waitFor('return !!document.querySelector(\'[data-testid="search-input"]\') && !document.querySelector(\'[data-testid="search-input"]\').disabled', 60000);
    assert.equal(await app.exec('return getComputedStyle(document.documentElement).colorScheme'), theme);
    // The window is 800 × 1024: the album cards below the suggestions' panel, above the dock.
    await assertBlurredUnder('search-suggestions', [{ name: 'the home page', box: { left: 0, top: 260, right: 800, bottom: 720 } }], 0.6,
      'document.querySelector(\'[data-testid="search-input"]\').focus()', 'document.activeElement.blur()');

    await app.exec("location.assign('/app/player')");
    await app.waitFor('return !!document.querySelector(\'[data-testid="renderer-button"]\')', 30000);
    // Above the sheet (its top is near 880). The dock, mostly under the sheet, is too even a strip to
    // measure beside it: there the filter itself is checked.
    const dockFilter = "return getComputedStyle(document.getElementById('permanent')).filter";
    assert.equal(await app.exec(dockFilter), 'none');
    await assertBlurredUnder('renderer-sheet', [{ name: 'the player page', box: { left: 0, top: 0, right: 800, bottom: 860 } }], 0.4,
      'document.querySelector(\'[data-testid="renderer-button"]\').click()', "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))",
      async () => assert.match(await app.exec(dockFilter), /^blur\(8px\)$/));
    await app.waitFor(`${dockFilter} === 'none'`);
  });
}
