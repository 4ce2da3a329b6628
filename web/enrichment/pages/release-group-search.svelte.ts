// The state of the release-group search page: the search on the album's title and album artist,
// and the check of a pasted release-group address.
//
// Address checks overlap while the user types. Each change of the text raises a counter, cancels
// the pending wait and stops the previous check (a check still waiting for its turn at the
// web service is dropped before it is sent); an answer for an older text is never applied.
import type { AlbumRecord } from '$db';
import { withLifecycle } from '$shell/sequential';
import { errorCategory, failureStatus, fetchReleaseGroup, searchReleaseGroups } from '../musicbrainz-client';
import type { ReleaseGroupSummary } from '../musicbrainz-records';
import { musicBrainzSiteHost } from '../service-endpoints';
import { readReleaseGroupAddress } from './release-group-address';

export type SearchPhase = 'idle' | 'searching' | 'results';
export type SearchAlert = 'search_no_results' | 'search_error';
export type UrlStatus = 'checking' | 'valid' | 'invalid_format' | 'not_found' | 'check_failed';

export const ADDRESS_CHECK_DELAY_MS = 400;

export class ReleaseGroupSearch {
  phase = $state<SearchPhase>('idle');
  results = $state<ReleaseGroupSummary[]>([]);
  alert = $state<SearchAlert | undefined>(undefined);
  urlText = $state('');
  urlStatus = $state<UrlStatus | undefined>(undefined);
  acceptedId = $state<string | undefined>(undefined);

  #album: AlbumRecord;
  #checks = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #running: AbortController | undefined;

  constructor(album: AlbumRecord) {
    this.#album = album;
  }

  readonly search = withLifecycle(
    () => searchReleaseGroups({ artist: this.#album.albumartist ?? '', album: this.#album.title ?? '' }),
    {
      onStart: () => {
        this.phase = 'searching';
        this.alert = undefined;
      },
      onSuccess: (results) => {
        this.results = results;
        this.phase = 'results';
      },
      onError: (error) => {
        this.phase = 'idle';
        this.alert = errorCategory(error) === 'content' ? 'search_no_results' : 'search_error';
      }
    }
  );

  setUrlText(text: string): void {
    this.urlText = text;
    const check = ++this.#checks;
    this.#stopCheck();
    this.urlStatus = undefined;
    this.acceptedId = undefined;
    const reading = readReleaseGroupAddress(text, musicBrainzSiteHost());
    if (reading.kind === 'blank') return;
    if (reading.kind === 'invalid') {
      this.urlStatus = 'invalid_format';
      return;
    }
    this.urlStatus = 'checking';
    this.#timer = setTimeout(() => void this.#check(check, reading.id), ADDRESS_CHECK_DELAY_MS);
  }

  async #check(check: number, id: string): Promise<void> {
    const stop = new AbortController();
    this.#running = stop;
    try {
      await fetchReleaseGroup(id, { includeArtistCredits: false, includeReleases: false, includeGenres: false, includeTags: false }, { signal: stop.signal });
      if (check !== this.#checks) return;
      this.acceptedId = id;
      this.urlStatus = 'valid';
    } catch (error) {
      if (check !== this.#checks) return;
      // Only the service's own refusal says the group is not there; anything else leaves it open.
      const status = failureStatus(error);
      this.urlStatus = status !== undefined && status >= 400 && status <= 499 ? 'not_found' : 'check_failed';
    }
  }

  #stopCheck(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#running?.abort();
    this.#running = undefined;
  }

  dispose(): void {
    this.#checks++;
    this.#stopCheck();
  }
}
