// A stand-in for the native side of the bridge, injected before any page script runs
// (page.addInitScript(fakeNativeHost, config)). It has the shape the program injects as
// window.__VELMAR_IPC__, plus window.__VELMAR_FAKE_HOST__ through which a test scripts it:
//   config.answers      {command: value}  static answers (JSON values)
//   config.failures     {command: error}  static rejections
//   config.testMark     value for window.__VELMAR_TEST__ (marks the page as under test)
//   host.handle(cmd, fn)  a handler (args, {headers}) => value | Promise; throwing rejects
//   host.emit(event, payload), host.sendToChannel(id, message)
//   host.calls          every invoke as {cmd, args, headers}
//   config.forward      [command]  commands answered by Node through window.__VELMAR_FORWARD__
//                       (lib/forward.mjs); bytes come back as {__bytes: base64} and reach the
//                       caller as a Uint8Array
// A command with no answer, failure or handler is rejected like the native side does:
// "Command <name> not found".
export function fakeNativeHost(config = {}) {
  const answers = { get_launch_args: ['/usr/bin/velmar'], ...(config.answers || {}) };
  const failures = { ...(config.failures || {}) };
  const forwarded = new Set(config.forward || []);
  const handlers = new Map();
  const listeners = new Map();
  const channels = new Map();
  const calls = [];
  let nextId = 1;

  if (config.testMark !== undefined) window.__VELMAR_TEST__ = config.testMark;

  const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const fromNode = (value) =>
    value && typeof value === 'object' && typeof value.__bytes === 'string'
      ? Uint8Array.from(atob(value.__bytes), (c) => c.charCodeAt(0))
      : value;

  function invoke(cmd, args, options) {
    let plainArgs;
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) plainArgs = Array.from(new Uint8Array(args));
    else
      plainArgs = JSON.parse(
        JSON.stringify(args === undefined ? {} : args, (key, value) =>
          value && typeof value === 'object' && typeof value.__velmarChannelId === 'number' ? '__CHANNEL__:' + value.__velmarChannelId : value
        )
      );
    calls.push({ cmd: String(cmd), args: plainArgs, headers: options && options.headers });
    return new Promise((resolve, reject) => {
      setTimeout(async () => {
        try {
          if (handlers.has(cmd)) return resolve(plain(await handlers.get(cmd)(plainArgs, options || {})));
          if (forwarded.has(cmd)) return resolve(fromNode(await window.__VELMAR_FORWARD__(String(cmd), plainArgs)));
          if (cmd in failures) return reject(plain(failures[cmd]));
          if (cmd in answers) return resolve(plain(answers[cmd]));
          if (cmd.startsWith('plugin:log|') || cmd.startsWith('plugin:event|')) return resolve(null);
          reject('Command ' + cmd + ' not found');
        } catch (error) {
          reject(error instanceof Error ? error.message : plain(error));
        }
      }, 0);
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
    channels.set(id, onmessage || (() => {}));
    return id;
  }

  Object.defineProperty(window, '__VELMAR_IPC__', {
    value: Object.freeze({
      invoke,
      listen,
      unlisten,
      createChannel,
      setChannelHandler: (id, fn) => channels.has(id) && channels.set(id, fn),
      closeChannel: (id) => channels.delete(id)
    }),
    writable: false,
    configurable: false
  });

  window.__VELMAR_FAKE_HOST__ = {
    calls,
    handle: (cmd, fn) => handlers.set(cmd, fn),
    answer: (cmd, value) => (answers[cmd] = value),
    fail: (cmd, error) => (failures[cmd] = error),
    emit(event, payload) {
      for (const [id, callback] of Array.from(listeners.get(event) || [])) callback({ event, id, payload });
    },
    sendToChannel(id, message) {
      const handler = channels.get(id);
      if (handler) handler(message);
    },
    listenerCount: (event) => (listeners.get(event) ? listeners.get(event).size : 0)
  };
}

