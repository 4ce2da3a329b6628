// The state of the release page: the group's releases with their cover marks, the chosen
// release's recordings matched against the album's tracks, and the application of the match.
import type { AlbumRecord, TrackRecord } from '$db';
import { withLifecycle } from '$shell/sequential';
import { applyMusicBrainzMatch } from '../musicbrainz';
import { checkCoverArt, loadReleaseGroup, loadReleaseRecordings } from '../musicbrainz-client';
import { compareRecordings, type RecordingEntry, type ReleaseSummary } from '../musicbrainz-records';
import { matchTracks, pickDefaultRelease, type TrackMatch } from '../matching';

export type PickPhase = 'loading' | 'recordings' | 'applying';
export type PickAlert = 'load_releases_error' | 'load_recordings_error' | 'apply_match_error';

export interface RecordingRow {
  recording: RecordingEntry;
  /** The first local track matched to this recording, by recording id. */
  localTitle: string | undefined;
}

const COUNTRIES: Record<string, string> = {
  US: 'United States', GB: 'United Kingdom', DE: 'Germany', JP: 'Japan', FR: 'France', XE: 'Europe', XW: 'Worldwide',
  CA: 'Canada', AU: 'Australia', NL: 'Netherlands', SE: 'Sweden', IT: 'Italy', ES: 'Spain', BR: 'Brazil', KR: 'South Korea'
};

export const countryName = (code: string) => (code === '' ? 'Unknown' : COUNTRIES[code] ?? code);
export const releaseYearText = (date: string) => date.slice(0, 4) || '—';

/** Whole minutes, a colon and two-digit seconds; nothing without a length. */
export function formatLength(ms: number | undefined): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '';
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export class ReleasePick {
  phase = $state<PickPhase>('loading');
  releases = $state<Array<ReleaseSummary & { hasCoverArt: boolean }>>([]);
  selected = $state<(ReleaseSummary & { hasCoverArt: boolean }) | undefined>(undefined);
  recordings = $state<RecordingEntry[]>([]);
  matches = $state<TrackMatch[]>([]);
  tableShown = $state(false);
  /** While the chosen release's recordings are on their way. */
  loadingRecordings = $state(false);
  alert = $state<PickAlert | undefined>(undefined);
  /** What the alert's Retry runs. */
  retry = $state<(() => unknown) | undefined>(undefined);

  readonly matchedCount = $derived(this.matches.filter((m) => m.matched).length);
  readonly rows: RecordingRow[] = $derived(
    [...this.recordings].sort(compareRecordings).map((recording) => ({
      recording,
      localTitle: this.matches.find((m) => m.matched?.id === recording.id)?.localTitle
    }))
  );

  #album: AlbumRecord;
  #tracks: TrackRecord[];
  #releaseGroupId: string;
  #onApplied: () => unknown;
  #selection = 0;

  constructor({ album, tracks, releaseGroupId, onApplied }: { album: AlbumRecord; tracks: TrackRecord[]; releaseGroupId: string; onApplied: () => unknown }) {
    this.#album = album;
    this.#tracks = tracks;
    this.#releaseGroupId = releaseGroupId;
    this.#onApplied = onApplied;
  }

  get localCount(): number {
    return this.#tracks.length;
  }

  #fail(alert: PickAlert, retry: () => unknown): void {
    this.alert = alert;
    this.retry = retry;
  }

  readonly load: () => Promise<unknown> = withLifecycle(
    async () => {
      const { releases } = await loadReleaseGroup(this.#releaseGroupId);
      if (releases.length === 0) throw new Error(`Release group ${this.#releaseGroupId} has no releases`);
      const checked = await checkCoverArt(releases);
      const chosen = pickDefaultRelease(checked, this.#album.year) as (ReleaseSummary & { hasCoverArt: boolean });
      return { checked, chosen };
    },
    {
      onStart: () => {
        this.phase = 'loading';
        this.alert = undefined;
      },
      onSuccess: ({ checked, chosen }) => {
        this.releases = checked;
        return this.select(chosen);
      },
      onError: (): void => this.#fail('load_releases_error', () => this.load())
    }
  );

  /** Shows a release and its recordings; only the latest choice's answer is applied. */
  async select(release: ReleaseSummary & { hasCoverArt: boolean }): Promise<void> {
    const selection = ++this.#selection;
    this.phase = 'recordings';
    this.alert = undefined;
    this.tableShown = false;
    this.selected = release;
    this.recordings = [];
    this.matches = [];
    this.loadingRecordings = true;
    try {
      const { recordings } = await loadReleaseRecordings(release.id);
      if (selection !== this.#selection) return;
      this.recordings = recordings;
      this.matches = matchTracks({ localTracks: this.#tracks, recordings });
    } catch {
      if (selection !== this.#selection) return;
      this.#fail('load_recordings_error', () => this.load());
    } finally {
      if (selection === this.#selection) this.loadingRecordings = false;
    }
  }

  get canConfirm(): boolean {
    return this.phase === 'recordings' && this.selected !== undefined && this.matchedCount > 0;
  }

  /** Applies the chosen release; a failure keeps the phase "applying", so only the alert's Retry tries again. */
  async apply(): Promise<void> {
    const release = this.selected;
    if (!release) return;
    await withLifecycle(
      () => applyMusicBrainzMatch({ albumId: this.#album.albumId, releaseGroupId: this.#releaseGroupId, releaseId: release.id }),
      {
        onStart: () => {
          this.phase = 'applying';
          this.alert = undefined;
        },
        onSuccess: () => this.#onApplied(),
        onError: () => this.#fail('apply_match_error', () => this.apply())
      }
    )();
  }
}
