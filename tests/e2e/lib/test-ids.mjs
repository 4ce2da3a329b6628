// Real-program page helpers by test id: read an element's text, wait for it, press it, and open
// an address as a fresh load. `session` answers the WebDriver session, which tests make in `before`.
export function testIdHelpers(session) {
  const css = (id) => `[data-testid="${id}"]`;
  return {
    css,
    textOf: (id) => session().exec('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css(id)),
    waitText: (id, expected, timeoutMs = 30000) =>
      session().waitFor(`return document.querySelector('${css(id)}')?.textContent.trim() === ${JSON.stringify(expected)}`, timeoutMs),
    /** Clicks the element once it is there and can take the click. */
    press: (id) => session().clickCss(css(id)),
    /** A fresh load of `path` (the mark set on the old page tells it from the new one). */
    open: async (path, testId) => {
      await session().exec('window.__leaving = true; location.href = arguments[0]', path);
      await session().waitFor(`return !window.__leaving && location.pathname === ${JSON.stringify(path)} && !!document.querySelector('${css(testId)}')`, 30000);
    }
  };
}
