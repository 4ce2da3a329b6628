// Every keyboard shortcut of the interface goes through this one function, listening on the window.

export interface ModifierPattern {
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export interface ShortcutBinding {
  modifiers?: ModifierPattern | ModifierPattern[];
  bindKey: string;
  handle: (event: KeyboardEvent) => unknown;
  ignore?: (event: KeyboardEvent) => boolean;
  type?: 'keyup' | 'keydown';
}

export type ShortcutHandler = (event: KeyboardEvent) => void;

const FLAGS = ['altKey', 'ctrlKey', 'metaKey', 'shiftKey'] as const;

function matchesPattern(event: KeyboardEvent, pattern: ModifierPattern): boolean {
  return FLAGS.every((flag) => event[flag] === (pattern[flag] ?? false));
}

export function matchesModifiers(event: KeyboardEvent, modifiers: ModifierPattern | ModifierPattern[] | undefined): boolean {
  if (modifiers === undefined) return matchesPattern(event, {});
  const patterns = Array.isArray(modifiers) ? modifiers : [modifiers];
  return patterns.some((p) => matchesPattern(event, p));
}

/** Answers the handler; unbind with `unbindShortcut` (or by removing it from both events). */
export function bindShortcut(binding: ShortcutBinding, target: Pick<Window, 'addEventListener'> = window): ShortcutHandler {
  const { modifiers, bindKey, handle, ignore = () => false, type = 'keyup' } = binding;
  const handler: ShortcutHandler = (event) => {
    if (ignore(event) === true) return;
    if (!matchesModifiers(event, modifiers) || event.key !== bindKey) return;
    event.preventDefault();
    if (event.type === type) handle(event);
  };
  target.addEventListener('keydown', handler as EventListener);
  target.addEventListener('keyup', handler as EventListener);
  return handler;
}

export function unbindShortcut(handler: ShortcutHandler, target: Pick<Window, 'removeEventListener'> = window): void {
  target.removeEventListener('keydown', handler as EventListener);
  target.removeEventListener('keyup', handler as EventListener);
}

/** Text fields, text areas and editable elements keep their own keys. */
export function isTextEntry(event: Event): boolean {
  const el = event.target as HTMLElement | null;
  if (!el || typeof el !== 'object') return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file', 'color', 'image'].includes(type);
  }
  return el.isContentEditable === true;
}
