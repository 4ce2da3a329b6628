export { lightThemes, darkThemes, themeName, type ThemeSettings, type ThemeMode } from './themes';
export { initTheme, themeSettings } from './theme.svelte';
