// A paused track moved to a network renderer: the renderer takes the queue stopped (an OpenHome
// renderer holds no position while stopped, and what SeekId does to a stopped one differs from
// one renderer to the next), so the track and its position wait here for Play.

export interface ResumePoint {
  /** The renderer that holds the queue. */
  href: string;
  /** The queue entry that was paused. */
  index: number;
  seconds: number;
}

let held: ResumePoint | undefined;

export const holdResumePoint = (point: ResumePoint) => void (held = { ...point });
export const dropResumePoint = () => void (held = undefined);

/** The point held for that renderer and entry, if any. */
export const resumePointFor = (href: string, index: number): ResumePoint | undefined =>
  held && held.href === href && held.index === index ? held : undefined;
