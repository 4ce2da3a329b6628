// The light and dark themes offered as favourites, and which one a choice shows.

export const lightThemes = ['bumblebee', 'cupcake', 'light', 'pastel', 'nord', 'winter'];
export const darkThemes = ['abyss', 'coffee', 'dark', 'dim', 'forest', 'night', 'sunset', 'synthwave'];

export type ThemeMode = 'auto' | 'light' | 'dark';

export interface ThemeSettings {
  mode: ThemeMode | string;
  favLight: string;
  favDark: string;
  system: 'light' | 'dark';
}

export const THEME_KEYS = { mode: 'theme-mode', favLight: 'theme-fav-light', favDark: 'theme-fav-dark' } as const;
export const THEME_DEFAULTS = { mode: 'auto', favLight: 'bumblebee', favDark: 'night' } as const;
export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

/** The dark favourite for mode "dark", or "auto" on a dark desktop; the light favourite otherwise. */
export function themeName(settings: ThemeSettings): string {
  if (settings.mode === 'dark') return settings.favDark;
  if (settings.mode === 'auto' && settings.system === 'dark') return settings.favDark;
  return settings.favLight;
}

/** Stored values are taken as they are; an absent or empty one takes its default. */
export function loadStoredChoice(storage: Pick<Storage, 'getItem'>): Pick<ThemeSettings, 'mode' | 'favLight' | 'favDark'> {
  const read = (key: keyof typeof THEME_KEYS) => storage.getItem(THEME_KEYS[key]) || THEME_DEFAULTS[key];
  return { mode: read('mode'), favLight: read('favLight'), favDark: read('favDark') };
}

export function storeChoice(storage: Pick<Storage, 'setItem'>, settings: ThemeSettings): void {
  storage.setItem(THEME_KEYS.mode, settings.mode);
  storage.setItem(THEME_KEYS.favLight, settings.favLight);
  storage.setItem(THEME_KEYS.favDark, settings.favDark);
}
