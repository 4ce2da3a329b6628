// The active theme follows the user's choice and, in automatic mode, the desktop's colour scheme, live.
import { onMount } from 'svelte';
import { readText, writeText } from '../storage/local-storage';
import { DARK_SCHEME_QUERY, loadStoredChoice, storeChoice, themeName, type ThemeSettings } from './themes';

export const themeSettings: ThemeSettings = $state({ mode: 'auto', favLight: 'bumblebee', favDark: 'night', system: 'light' });

function apply(settings: ThemeSettings) {
  document.documentElement.setAttribute('data-theme', themeName(settings));
}

/** Starts the theme machinery for the calling component (the root layout) and answers the settings. */
export function initTheme(): ThemeSettings {
  let started = $state(false);

  onMount(() => {
    Object.assign(themeSettings, loadStoredChoice({ getItem: readText }));
    const query = window.matchMedia(DARK_SCHEME_QUERY);
    themeSettings.system = query.matches ? 'dark' : 'light';
    const onChange = (event: MediaQueryListEvent) => {
      themeSettings.system = event.matches ? 'dark' : 'light';
      if (themeSettings.mode === 'auto') apply(themeSettings);
    };
    query.addEventListener('change', onChange);
    apply(themeSettings);
    started = true;
    return () => query.removeEventListener('change', onChange);
  });

  // Every change of the choice applies the theme and writes all three keys.
  $effect(() => {
    if (!started) return;
    apply(themeSettings);
    storeChoice({ setItem: writeText }, themeSettings);
  });

  return themeSettings;
}
