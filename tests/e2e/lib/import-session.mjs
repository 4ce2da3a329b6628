// The real program on a desktop of its own, with the import's operations bundled into its page
// (tests/e2e/lib/import-operations.ts): what the import's real-program tests drive it with.
//
//   const session = await startImportSession({ env });   // desktop, profile, program, bundle
//   await session.inPage('return await ops.musicDb.albums.count();');
//   await session.restart();  // the program again, same profile
//   await session.stop();     // program and desktop, whatever state they are in
import assert from 'node:assert/strict';
import { freshProfile, startDesktop } from './desktop.mjs';
import { interfaceBundle } from './interface-bundle.mjs';
import { launch } from './webdriver.mjs';

export async function startImportSession({ env = {} } = {}) {
  const bundle = await interfaceBundle('tests/e2e/lib/import-operations.ts', 'VelmarImport');
  const desktop = await startDesktop();
  const profile = freshProfile(desktop);
  const session = {
    app: undefined,
    /** The operations into the page as it is now: a page load drops them. */
    async attach() {
      await session.app.exec(bundle);
      const opened = await session.app.evaluate('await window.VelmarImport.openMusicDb(); await window.VelmarImport.loadLibraryRegistry(); return true;');
      assert.deepEqual(opened, { ok: true });
    },
    async restart() {
      await session.app?.close();
      session.app = await launch(desktop, profile, { env });
      await session.app.waitForLanding(undefined, 60000);
      await session.attach();
    },
    /** Runs an async function body in the page with `ops` the operations; answers its value or throws its failure. */
    async inPage(body, ...args) {
      const answer = await session.app.evaluate(`const ops = window.VelmarImport; ${body}`, ...args);
      if ('err' in answer) throw new Error(`in the page: ${JSON.stringify(answer.err)}`);
      return answer.ok;
    },
    async stop() {
      await session.app?.close();
      await desktop.stop();
    }
  };
  try {
    await session.restart();
  } catch (error) {
    await session.stop();
    throw error;
  }
  return session;
}
