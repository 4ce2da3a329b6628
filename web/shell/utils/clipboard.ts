/** Writes to the system clipboard without waiting; a refusal is ignored. */
export function writeClipboard(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard in this context: nothing to report.
  }
}
