// A reactive view of a live database query: the last answer stays visible until the next one.
import { liveQuery } from 'dexie';
import { untrack } from 'svelte';

export interface LiveQueryState<T> {
  current: T | undefined;
  isLoading: boolean;
  error: unknown;
}

export function liveQueryState<T>(query: () => T | Promise<T>, dependencies?: () => unknown): LiveQueryState<T> {
  const state: LiveQueryState<T> = $state({ current: undefined, isLoading: true, error: undefined });

  $effect(() => {
    dependencies?.();
    const subscription = untrack(() =>
      liveQuery(query).subscribe({
        next: (value) => {
          state.error = undefined;
          if (value === undefined) {
            state.isLoading = true;
          } else {
            state.current = value;
            state.isLoading = false;
          }
        },
        error: (error) => {
          state.error = error;
          state.isLoading = false;
        }
      })
    );
    return () => subscription.unsubscribe();
  });

  return state;
}
