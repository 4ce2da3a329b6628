// A periodic task. A run still going when the next is due is not started again: a slow renderer
// or a slow share would otherwise pile up overlapping runs.
export function startPoller(run: () => Promise<unknown> | unknown, periodMs: number, onFailure: (error: unknown) => void = () => {}): () => void {
  let running = false;
  const timer = setInterval(async () => {
    if (running) return;
    running = true;
    try {
      await run();
    } catch (error) {
      onFailure(error);
    } finally {
      running = false;
    }
  }, periodMs);
  return () => clearInterval(timer);
}
