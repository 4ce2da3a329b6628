// Where the interface's boot has landed, read from the page itself; shared by the real-program
// tests (WebDriver) and the page tests (Playwright).
//
// The router mounts the first page only after the boot hook and every redirect of the first
// navigation have finished, and it sets the final address in the same step. Until then the app's
// container holds nothing but the start script. So "something besides a script is rendered" is
// the moment the boot has landed, and the address at that moment is its route. A test that reads
// the address, opens another page or counts rows before this moment races the boot.

/**
 * Runs in the page: answers { path, failure } once the boot has landed (failure: the text of the
 * boot-failure page, or null), and null while it is still booting.
 */
export function landedRoute() {
  const container = document.body && document.body.firstElementChild;
  if (!container || !Array.from(container.children).some((e) => e.tagName !== 'SCRIPT')) return null;
  const failure = document.querySelector('[data-testid="boot-failure-message"]');
  return { path: location.pathname, failure: failure ? failure.textContent : null };
}

/** The same check as a WebDriver script body. */
export const LANDED_SCRIPT = `return (${landedRoute.toString()})();`;

/**
 * Checks a landing against the path a test expects (undefined: any path, but not a failed boot);
 * answers the landed path or throws saying where the boot went instead.
 */
export function expectLanding(landed, expected) {
  if (landed.failure !== null) throw new Error(`the boot failed on ${landed.path}: ${landed.failure}`);
  if (expected !== undefined && landed.path !== expected) throw new Error(`the boot landed on ${landed.path}, not on ${expected}`);
  return landed.path;
}
