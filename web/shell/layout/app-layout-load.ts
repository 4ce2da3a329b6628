// The /app layout's load: makes the search index ready (the kept one, or a rebuild) and answers
// the chrome flags at once.
import { openSearchIndex } from '$browse/search/search-index';
import { bootState } from '../boot/boot-state.svelte';
import { searchState } from './search-state.svelte';

export function appLayoutLoad() {
  // Started after the first page has painted: reading a large collection would otherwise hold
  // the first paint back.
  if (!bootState.failure) afterFirstPaint(openIndex);
  return { showNavbar: false, showTopHeader: true, showPlayer: true };
}

function afterFirstPaint(run: () => void): void {
  if (typeof requestAnimationFrame === 'undefined') return void setTimeout(run, 0);
  requestAnimationFrame(() => setTimeout(run, 0));
}

function openIndex(): void {
  openSearchIndex().then(
      ({ tracks }) => {
        console.info('FuzzySearch tracks index loaded.', tracks);
        searchState.ready = true;
      },
      (error) => console.warn('FuzzySearch tracks index failed |', error)
    );
}
