// What the search box, its suggestions and the layout share for the life of the page.
export const searchState = $state({ isFocused: false, query: '', ready: false });

/** The suggestions show while the box has the focus and no text. */
export const suggestionsShown = () => searchState.isFocused && searchState.query === '';

export const SEARCH_SUGGESTIONS = ['Pink Floyd', 'Led Zeppelin', 'Dire Straits', 'Deep Purple', "Guns N' Roses"];
export const suggestionId = (n: number) => `search-history-item-${n}`;
