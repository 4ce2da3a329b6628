// A pause that lets the page handle input and paint before the next chunk of work. A message
// round trip is not clamped the way nested zero-delay timers are.
let channel: MessageChannel | undefined;
const waiting: Array<() => void> = [];

export function yieldToPage(): Promise<void> {
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
    // Node keeps a process alive while a port is referenced.
    (channel.port1 as unknown as { unref?: () => void }).unref?.();
  }
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel!.port2.postMessage(0);
  });
}
