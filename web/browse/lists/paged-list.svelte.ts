// A list that grows one page at a time; a load asked for while one runs, or after the end, is ignored.
import type { AlbumRecord, PagedItems } from '$db';

export type PageFetcher = (args: { offset: number }) => Promise<PagedItems<AlbumRecord>>;

export class PagedList {
  items: Array<AlbumRecord & { index: number }> = $state([]);
  offset = $state(0);
  hasMore = $state(true);
  loading = $state(false);
  count = $state(0);
  #generation = 0;

  constructor(private fetcher: PageFetcher, private counter?: () => Promise<number>) {}

  /** Starts over (the category or library changed) and reads the first page and the count. */
  reset(fetcher: PageFetcher = this.fetcher, counter = this.counter): Promise<void> {
    this.fetcher = fetcher;
    this.counter = counter;
    this.#generation++;
    this.items = [];
    this.offset = 0;
    this.hasMore = true;
    this.loading = false;
    this.count = 0;
    const generation = this.#generation;
    void this.counter?.().then((n) => { if (generation === this.#generation) this.count = n; });
    return this.loadMore();
  }

  loadMore = async (): Promise<void> => {
    if (this.loading || !this.hasMore) return;
    const generation = this.#generation;
    this.loading = true;
    try {
      const page = await this.fetcher({ offset: this.offset });
      if (generation !== this.#generation) return;
      this.items = [...this.items, ...page.items];
      this.hasMore = page.hasMore;
      this.offset += page.items.length;
    } finally {
      if (generation === this.#generation) this.loading = false;
    }
  };
}
