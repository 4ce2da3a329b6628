// Where the current entry is now, between the renderer's readings, seeks and pauses.
import { describe, expect, it } from 'vitest';
import { PositionClock } from './position-clock';

/** A renderer reporting whole seconds of a track that is really at `start` + the time since 0. */
const wholeSeconds = (start: number, at: number) => Math.floor(start + at / 1000);

describe('PositionClock', () => {
  it('narrows whole-second readings down to where the track really is', () => {
    const clock = new PositionClock(0, 0);
    // Really at 3.7 s at 0 ms; polls every 750 ms read 3, 4, 5, 5, 6, 7.
    for (let at = 0; at <= 3750; at += 750) clock.read(wholeSeconds(3.7, at), at, 0, true);
    expect(Math.abs(clock.at(4000, 0, true) - (3.7 + 4))).toBeLessThan(0.2);
  });

  it('runs on while playing and stands while paused', () => {
    const clock = new PositionClock(0, 2);
    clock.read(10.5, 1000, 2, true);
    expect(clock.at(3000, 2, true)).toBeCloseTo(12.5);
    clock.settle(3000, 2, true);
    expect(clock.at(9000, 2, false)).toBeCloseTo(12.5);
    clock.settle(9000, 2, false);
    expect(clock.at(10000, 2, true)).toBeCloseTo(13.5);
  });

  it('counts a seek from when it is asked, and readings from before it landed do not undo it', () => {
    const clock = new PositionClock(0, 0);
    clock.read(20, 0, 0, true);
    const serial = clock.ask(50, 100, 0);
    expect(clock.at(600, 0, true)).toBeCloseTo(50.5);
    // A poll that started before the seek landed answers the old place.
    clock.read(20, 300, 0, true);
    clock.landed(serial, 400);
    expect(clock.at(1400, 0, true)).toBeCloseTo(51);
    // One that started after it shows where it went.
    clock.read(51, 1500, 0, true);
    expect(Math.floor(clock.at(1500, 0, true))).toBe(51);
  });

  it('adds up steps asked faster than the polls: three of 10 s 700 ms apart are 30 s', () => {
    const clock = new PositionClock(0, 0);
    clock.read(5.2, 0, 0, true);
    let now = 0;
    for (let i = 0; i < 3; i++) {
      const serial = clock.ask(clock.at(now, 0, true) + 10, now, 0);
      clock.landed(serial, now + 50);
      now += 700;
    }
    // Each step counts from where it landed: the 50 ms each took to land passed at the old place.
    expect(clock.at(now, 0, true)).toBeCloseTo(5.2 + 30 + now / 1000 - 3 * 0.05, 3);
  });

  it('knows nothing of another entry than the one read: it has just started', () => {
    const clock = new PositionClock(0, 0);
    clock.read(42.5, 0, 0, true);
    expect(clock.at(500, 1, true)).toBe(0);
    clock.ask(7, 600, 1);
    expect(clock.at(600, 0, true)).toBeCloseTo(43.1);
    expect(clock.at(600, 1, true)).toBe(7);
  });

  it('takes a reading that cannot be true with the one before as the new place (a skip or a seek elsewhere)', () => {
    const clock = new PositionClock(0, 0);
    clock.read(30, 0, 0, true);
    clock.read(2, 750, 0, true);
    expect(clock.at(750, 0, true)).toBeGreaterThanOrEqual(2);
    expect(clock.at(750, 0, true)).toBeLessThan(3);
  });

  it('starts again from 0 when the entry starts anew, even at the same index, and drops readings from before', () => {
    const clock = new PositionClock(0, 0);
    clock.read(200, 0, 0, true);
    clock.ask(210, 100, 0);
    clock.restart(1000, 0);
    // Nothing read of the new track yet: it has just started.
    expect(clock.at(1500, 0, true)).toBe(0);
    // A poll begun before the new start still answers the old track's place.
    clock.read(201, 900, 0, true);
    expect(clock.at(2000, 0, true)).toBe(0);
    clock.read(1, 2000, 0, true);
    expect(clock.at(2500, 0, true)).toBeCloseTo(2, 0);
  });
});
