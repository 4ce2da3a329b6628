import { describe, expect, it } from 'vitest';
import { loadStoredChoice, storeChoice, themeName, type ThemeSettings } from './themes';

const base: ThemeSettings = { mode: 'auto', favLight: 'bumblebee', favDark: 'night', system: 'light' };

describe('theme choice', () => {
  it.each([
    { mode: 'auto', system: 'light', theme: 'bumblebee' },
    { mode: 'auto', system: 'dark', theme: 'night' },
    { mode: 'light', system: 'dark', theme: 'bumblebee' },
    { mode: 'dark', system: 'light', theme: 'night' },
    { mode: 'sepia', system: 'dark', theme: 'bumblebee' }
  ] as const)('mode $mode on a $system desktop shows $theme', ({ mode, system, theme }) => {
    expect(themeName({ ...base, mode, system })).toBe(theme);
  });

  it('a favourite outside the offered lists is used as stored', () => {
    expect(themeName({ ...base, mode: 'dark', favDark: 'dracula' })).toBe('dracula');
  });

  it('absent or empty stored values take the defaults, others are kept', () => {
    const stored = new Map([['theme-mode', ''], ['theme-fav-dark', 'dim']]);
    expect(loadStoredChoice({ getItem: (k) => stored.get(k) ?? null })).toEqual({ mode: 'auto', favLight: 'bumblebee', favDark: 'dim' });
  });

  it('stores all three keys as plain texts', () => {
    const written = new Map<string, string>();
    storeChoice({ setItem: (k, v) => void written.set(k, v) }, { ...base, favLight: 'cupcake', mode: 'dark' });
    expect(Object.fromEntries(written)).toEqual({ 'theme-mode': 'dark', 'theme-fav-light': 'cupcake', 'theme-fav-dark': 'night' });
  });
});
