// The albums whose recommendations are being built: in memory only, empty at every start, and
// observable, so the top bar's mark and the buttons follow it.
import { SvelteSet } from 'svelte/reactivity';

const pending = new SvelteSet<string>();

export const markRecommendationPending = (albumId: string) => void pending.add(albumId);
export const clearRecommendationPending = (albumId: string) => void pending.delete(albumId);
export const isRecommendationPending = (albumId: string) => pending.has(albumId);
export const hasPendingRecommendations = () => pending.size > 0;
