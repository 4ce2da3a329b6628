export { bindShortcut, unbindShortcut, isTextEntry, matchesModifiers, type ShortcutBinding, type ModifierPattern, type ShortcutHandler } from './bind-shortcut';
export { bindGlobalShortcuts } from './global-shortcuts';
