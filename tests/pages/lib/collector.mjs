// A loopback stand-in for the analytics service: answers every request and keeps what arrived.
import { createServer } from 'node:http';
import { gunzipSync } from 'node:zlib';

function decodeBatch(url, headers, body) {
  if (body.length === 0) return [];
  let text;
  const params = new URL(url, 'http://x').searchParams;
  if (params.get('compression') === 'gzip-js' || headers['content-encoding'] === 'gzip') text = gunzipSync(body).toString('utf8');
  else text = body.toString('utf8');
  if ((headers['content-type'] || '').includes('x-www-form-urlencoded')) {
    const data = new URLSearchParams(text).get('data');
    text = data ? Buffer.from(data, 'base64').toString('utf8') : '[]';
  }
  try {
    const parsed = JSON.parse(text);
    const events = Array.isArray(parsed) ? parsed : parsed.batch || [parsed];
    return events.filter((e) => e && typeof e.event === 'string');
  } catch {
    return [];
  }
}

export async function startCollector() {
  const requests = [];
  const events = [];
  const server = createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: request.method, url: request.url });
      events.push(...decodeBatch(request.url, request.headers, body));
      response.writeHead(200, {
        'content-type': 'application/json',
        'access-control-allow-origin': request.headers.origin || '*',
        'access-control-allow-credentials': 'true',
        'access-control-allow-headers': request.headers['access-control-request-headers'] || '*'
      });
      response.end(JSON.stringify({ status: 1 }));
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, requests, events, close: () => new Promise((ok) => server.close(ok)) };
}
