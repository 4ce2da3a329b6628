// Injected at document start into every page of window "main": the interface's side of the
// command bridge. Calls go to the native side as messages; answers come back as the message
// reply; events and channel messages are pushed by the native side through __deliver*.
(function () {
  if (window.__VELMAR_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  const listeners = new Map(); // event -> Map(id -> callback)
  const channels = new Map(); // id -> {onmessage, next, pending: Map(index -> message)}
  let nextId = 1;

  // The native side writes this run's secret here; a call that carries bytes shows it, to the
  // program's own address only.
  const callToken = '__VELMAR_CALL_TOKEN__';
  const callUrl = '__VELMAR_CALL_URL__';

  function fromBase64(text) {
    // The engine's own decoder where it has one: a body of a few hundred KiB in well under a millisecond.
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  }

  function unwrap(envelope) {
    if ('ok64' in envelope) return fromBase64(envelope.ok64);
    if ('ok' in envelope) return envelope.ok;
    throw envelope.err;
  }

  // Bytes go as the body of a request to the program's own scheme, as they are: a message could
  // carry them only as base64 text in its serialised value, which costs the bridge most of the
  // time of a large file write. The named values travel percent-encoded in a header.
  function invokeWithBody(cmd, bytes, headers) {
    return fetch(callUrl, {
      method: 'POST',
      body: bytes,
      cache: 'no-store',
      headers: {
        'X-Velmar-Call': callToken,
        'X-Velmar-Command': encodeURIComponent(cmd),
        'X-Velmar-Headers': encodeURIComponent(JSON.stringify(headers || {}))
      }
    }).then(
      (response) => response.headers.get('Content-Type') === 'application/octet-stream'
        ? response.arrayBuffer().then((b) => new Uint8Array(b))
        : response.json().then(unwrap),
      (error) => { throw 'The native call ' + cmd + ' failed: ' + (error && error.message ? error.message : String(error)); });
  }

  function invoke(cmd, args, options) {
    if (!handler) return Promise.reject('The native bridge is not available');
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) return invokeWithBody(String(cmd), args, options && options.headers);
    const message = { cmd: String(cmd) };
    message.args = JSON.stringify(args === undefined ? {} : args, (key, value) =>
      value && typeof value === 'object' && typeof value.__velmarChannelId === 'number'
        ? '__CHANNEL__:' + value.__velmarChannelId
        : value);
    return handler.postMessage(message).then((reply) => {
      if (reply instanceof Uint8Array || reply instanceof ArrayBuffer) return reply instanceof ArrayBuffer ? new Uint8Array(reply) : reply;
      return unwrap(JSON.parse(reply));
    });
  }

  function listen(event, callback) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return id;
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
  }

  function createChannel(onmessage) {
    const id = nextId++;
    channels.set(id, { onmessage: onmessage || (() => {}), next: 0, pending: new Map() });
    return id;
  }

  function setChannelHandler(id, onmessage) {
    const ch = channels.get(id);
    if (ch) ch.onmessage = onmessage;
  }

  function closeChannel(id) {
    channels.delete(id);
  }

  // Native -> page. Messages are handed over in the order they were sent, whatever the arrival order.
  function deliverChannel(id, index, message) {
    const ch = channels.get(id);
    if (!ch) return;
    ch.pending.set(index, message);
    while (ch.pending.has(ch.next)) {
      const m = ch.pending.get(ch.next);
      ch.pending.delete(ch.next);
      ch.next++;
      try { ch.onmessage(m); } catch (e) { console.error(e); }
    }
  }

  function deliverEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, callback] of Array.from(set)) {
      try { callback({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__VELMAR_IPC__', {
    value: Object.freeze({ invoke, listen, unlisten, createChannel, setChannelHandler, closeChannel, __deliverChannel: deliverChannel, __deliverEvent: deliverEvent }),
    writable: false,
    configurable: false,
  });

  // Links that leave the program open in the desktop's browser.
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    const external = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!external || !['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  }, true);
})();
