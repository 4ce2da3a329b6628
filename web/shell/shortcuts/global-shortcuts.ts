// The shortcuts that hold on every page and in every field, for the whole run.
import { closeWindow, hideWindow } from '../native/window';
import { bindShortcut } from './bind-shortcut';

export function bindGlobalShortcuts(): void {
  bindShortcut({
    modifiers: [{ ctrlKey: true }, { metaKey: true }],
    bindKey: 'q',
    type: 'keydown',
    handle: () => {
      // The hide goes first so the window vanishes at once; the close follows without waiting.
      void hideWindow();
      void closeWindow();
    }
  });
  bindShortcut({ modifiers: { altKey: true }, bindKey: 'ArrowLeft', type: 'keydown', handle: () => history.back() });
  bindShortcut({ modifiers: { altKey: true }, bindKey: 'ArrowRight', type: 'keydown', handle: () => history.forward() });
}
