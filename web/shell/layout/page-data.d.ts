// The page data the layouts read from whichever page is open (SvelteKit's App.PageData).
declare global {
  namespace App {
    interface PageData {
      /** The window title; without one the root layout shows "Velmar". */
      title?: string;
      /** Whether the /app layout shows its top bar and its player bar (see flag-layouts). */
      showTopHeader?: boolean;
      showPlayer?: boolean;
    }
  }
}

export {};
