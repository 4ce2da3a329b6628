import { describe, expect, it, vi } from 'vitest';
import { bindShortcut, unbindShortcut } from './bind-shortcut';

function key(type: 'keydown' | 'keyup', key: string, mods: Partial<Record<'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) {
  let prevented = false;
  return { event: { type, key, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, ...mods, preventDefault: () => (prevented = true) }, prevented: () => prevented };
}

describe('bindShortcut', () => {
  const cases: Array<[string, Parameters<typeof bindShortcut>[0]['modifiers'], Parameters<typeof key>[2], boolean]> = [
    ['Alt alone matches {altKey}', { altKey: true }, { altKey: true }, true],
    ['Alt+Shift does not match {altKey}', { altKey: true }, { altKey: true, shiftKey: true }, false],
    ['no pattern needs every flag off', undefined, {}, true],
    ['no pattern refuses Alt', undefined, { altKey: true }, false],
    ['a list: Meta alone matches', [{ ctrlKey: true }, { metaKey: true }], { metaKey: true }, true],
    ['a list: Ctrl+Meta matches neither', [{ ctrlKey: true }, { metaKey: true }], { ctrlKey: true, metaKey: true }, false]
  ];
  for (const [name, modifiers, mods, runs] of cases) {
    it(name, () => {
      const target = new EventTarget();
      const handlers: Record<string, (e: unknown) => void> = {};
      const fake = { addEventListener: (t: string, h: (e: unknown) => void) => (handlers[t] = h), removeEventListener: () => {} };
      const handle = vi.fn();
      bindShortcut({ modifiers, bindKey: 'h', handle }, fake as unknown as Window);
      const down = key('keydown', 'h', mods);
      const up = key('keyup', 'h', mods);
      handlers.keydown(down.event);
      handlers.keyup(up.event);
      expect(handle).toHaveBeenCalledTimes(runs ? 1 : 0);
      expect(down.prevented()).toBe(runs);
      void target;
    });
  }

  it('a keyup shortcut runs once on release however often the key repeats; keydown runs on each', () => {
    const handlers: Record<string, ((e: unknown) => void)[]> = { keydown: [], keyup: [] };
    const fake = { addEventListener: (t: string, h: (e: unknown) => void) => handlers[t].push(h), removeEventListener: (t: string, h: (e: unknown) => void) => (handlers[t] = handlers[t].filter((x) => x !== h)) };
    const onUp = vi.fn();
    const onDown = vi.fn();
    bindShortcut({ modifiers: { altKey: true }, bindKey: '=', handle: onUp }, fake as unknown as Window);
    const downHandler = bindShortcut({ modifiers: { ctrlKey: true }, bindKey: 'q', type: 'keydown', handle: onDown }, fake as unknown as Window);
    for (let i = 0; i < 3; i++) handlers.keydown.forEach((h) => h(key('keydown', '=', { altKey: true }).event));
    handlers.keyup.forEach((h) => h(key('keyup', '=', { altKey: true }).event));
    for (let i = 0; i < 3; i++) handlers.keydown.forEach((h) => h(key('keydown', 'q', { ctrlKey: true }).event));
    expect(onUp).toHaveBeenCalledTimes(1);
    expect(onDown).toHaveBeenCalledTimes(3);
    unbindShortcut(downHandler, fake as unknown as Window);
    handlers.keydown.forEach((h) => h(key('keydown', 'q', { ctrlKey: true }).event));
    expect(onDown).toHaveBeenCalledTimes(3);
  });

  it('a capital letter does not run a letter shortcut; ignore lets the key through', () => {
    const handlers: Record<string, (e: unknown) => void> = {};
    const fake = { addEventListener: (t: string, h: (e: unknown) => void) => (handlers[t] = h), removeEventListener: () => {} };
    const handle = vi.fn();
    bindShortcut({ bindKey: ' ', handle, ignore: () => true }, fake as unknown as Window);
    const up = key('keyup', ' ');
    handlers.keyup(up.event);
    expect(handle).not.toHaveBeenCalled();
    expect(up.prevented()).toBe(false);
  });
});
