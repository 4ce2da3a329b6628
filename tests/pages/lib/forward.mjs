// Answers native commands of a page from Node: the fake host sends the commands it was told to
// forward (host config `forward`) to window.__VELMAR_FORWARD__, exposed here on the context.
import { createHttpFacility, httpFacilityCommands } from '../../fakes/http-facility.mjs';

export const HTTP_COMMANDS = ['fetch', 'fetch_send', 'fetch_read_chunk', 'fetch_read_body', 'fetch_cancel', 'fetch_cancel_body'].map((c) => `plugin:http|${c}`);

const toPage = (value) => (value instanceof Uint8Array ? { __bytes: Buffer.from(value).toString('base64') } : value ?? null);

/**
 * Performs the page's HTTP facility commands in Node (trusting `ca` besides the system's CAs;
 * `socketFor` names a Unix socket that stands for an address, see tests/fakes/http-facility).
 * Answers {host, close}: `host` goes into openPage's host config; call `expose(context)` once the
 * context exists, and `close()` at the test's end.
 */
export function forwardHttp({ ca, socketFor } = {}) {
  const facility = createHttpFacility({ ca, socketFor });
  const commands = httpFacilityCommands(facility);
  return {
    host: { forward: HTTP_COMMANDS },
    async expose(context) {
      await context.exposeFunction('__VELMAR_FORWARD__', async (cmd, args) => {
        const command = commands[cmd];
        if (!command) throw new Error(`Command ${cmd} not found`);
        try {
          return toPage(await command(args));
        } catch (failure) {
          throw new Error(typeof failure === 'string' ? failure : failure?.message ?? String(failure));
        }
      });
    },
    close: () => facility.close()
  };
}
