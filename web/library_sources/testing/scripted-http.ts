// The native HTTP facility of a fake host answered by a script: each request (one call, or two
// with a signal) gets what `answer` gives for its method and address, a response, a failure text
// or silence (a peer that took the connection and never answers), without any network. For unit
// tests of code that pings or fetches.
import type { FakeNativeHost } from '$db/testing/native-host';

export type ScriptedAnswer = { status: number; body?: string } | { failure: string } | { silent: true };

function frame(head: object, body = ''): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(head));
  const bytes = new TextEncoder().encode(body);
  const out = new Uint8Array(4 + text.length + bytes.length);
  new DataView(out.buffer).setUint32(0, text.length);
  out.set(text, 4);
  out.set(bytes, 4 + text.length);
  return out;
}

interface ClientConfig {
  url: string;
  method: string;
}

export function scriptHttp(host: FakeNativeHost, answer: (method: string, url: string) => ScriptedAnswer): void {
  const requests = new Map<number, ClientConfig>();
  const respond = (rid: number, { method, url }: ClientConfig) => {
    const answered = answer(method, url);
    if ('silent' in answered) return new Promise<never>(() => {});
    if ('failure' in answered) throw answered.failure;
    return frame({ status: answered.status, statusText: '', url, headers: [], rid, done: true }, answered.body);
  };
  host.handle('plugin:http|fetch', ({ clientConfig, answer: mode }: { clientConfig: ClientConfig; answer?: string }) => {
    const rid = requests.size + 1;
    requests.set(rid, clientConfig);
    return mode ? respond(rid, clientConfig) : rid;
  });
  host.handle('plugin:http|fetch_send', ({ rid }: { rid: number }) => respond(rid, requests.get(rid)!));
}
