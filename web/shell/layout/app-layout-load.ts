// The /app layout's load: starts the search index rebuild and answers the chrome flags at once.
import { rebuildSearchIndex } from '$browse/search/search-index';
import { bootState } from '../boot/boot-state.svelte';
import { searchState } from './search-state.svelte';

export function appLayoutLoad() {
  if (!bootState.failure) {
    rebuildSearchIndex().then(
      ({ tracks }) => {
        console.info('FuzzySearch tracks index loaded.', tracks);
        searchState.ready = true;
      },
      (error) => console.warn('FuzzySearch tracks index failed |', error)
    );
  }
  return { showNavbar: false, showTopHeader: true, showPlayer: true };
}
