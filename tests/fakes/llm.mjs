// A loopback fake of an OpenAI-compatible chat-completions endpoint, for Vitest, the page tests,
// the real-program tests and the benchmarks.
//
// It answers POST requests on `path` (any other method: 405, any other path: 404) and logs each
// request with its arrival time, headers and parsed body. Answers are scripted, one per request
// in arrival order (`answer(...)`), then the default (`setDefault`, at first a 500):
//   {list: value}       the content is the value's JSON text
//   {fenced: value}     the same inside a ```json fence
//   {object: value}     the content is an object's JSON text
//   {content: text}     the content as given
//   {noContent: true}   a choice whose message holds no content
//   {status: n}         that status with an error body
//   {stall: true}       never answered (the socket is closed at close())
//   {rankEcho: true}    the merged list the ranking prompt carries, reversed (a "ranking")
//   a function          (request) => one of the above
// Bind port 11434 (the interface's default endpoint) only inside a network namespace of the test's
// own: it is a common port of local model servers.
import http from 'node:http';

export const CHAT_PATH = '/api/llm';

/** The list inside a ranking prompt: the lines between its first and its last. */
export function rankingListOf(request) {
  const prompt = request.body?.messages?.find((m) => m.role === 'user')?.content ?? '';
  const lines = String(prompt).split('\n');
  return JSON.parse(lines.slice(1, -1).join('\n'));
}

const completion = (content) => ({
  id: 'chatcmpl-fake',
  object: 'chat.completion',
  created: 1714816800,
  model: 'fake',
  choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }]
});

export async function startLlmFake({ port = 0, host = '127.0.0.1', path = CHAT_PATH } = {}) {
  const log = [];
  const queue = [];
  const open = new Set();
  let fallback = { status: 500 };

  function reply(res, script, request) {
    const step = typeof script === 'function' ? script(request) : script;
    const json = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (step.stall) return;
    if (step.status) return json(step.status, { error: { message: `scripted status ${step.status}` } });
    if (step.noContent) return json(200, { ...completion(''), choices: [{ index: 0, message: { role: 'assistant' }, finish_reason: 'stop' }] });
    if ('list' in step) return json(200, completion(JSON.stringify(step.list)));
    if ('fenced' in step) return json(200, completion('```json\n' + JSON.stringify(step.fenced, null, 2) + '\n```'));
    if ('object' in step) return json(200, completion(JSON.stringify(step.object)));
    if ('content' in step) return json(200, completion(step.content));
    if (step.rankEcho) return json(200, completion(JSON.stringify(rankingListOf(request).reverse())));
    return json(500, { error: { message: 'unknown script' } });
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        // logged as text
      }
      const url = new URL(req.url, 'http://fake');
      const entry = { time: Date.now(), method: req.method, path: url.pathname, headers: { ...req.headers }, body, status: null };
      log.push(entry);
      res.on('finish', () => (entry.status = res.statusCode));
      if (url.pathname !== path) {
        res.writeHead(404, { 'content-type': 'text/plain' });
        return res.end('Not found');
      }
      if (req.method !== 'POST') {
        res.writeHead(405, { 'content-type': 'text/plain', allow: 'POST' });
        return res.end('Method not allowed');
      }
      reply(res, queue.length ? queue.shift() : fallback, entry);
    });
  });
  server.on('connection', (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  });
  const bound = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
  const base = `http://${host}:${bound}`;

  return {
    base,
    port: bound,
    /** The chat endpoint, for the "apiUrl" setting. */
    url: `${base}${path}`,
    log,
    /** Queues answers for the next requests, in order. */
    answer(...scripts) {
      queue.push(...scripts);
    },
    /** The answer once the queue is empty. */
    setDefault(script) {
      fallback = script;
    },
    clear() {
      queue.length = 0;
      log.length = 0;
      fallback = { status: 500 };
    },
    async close() {
      for (const socket of open) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    }
  };
}
