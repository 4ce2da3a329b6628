// Every request of the interface to the MusicBrainz web service and the Cover Art Archive: the
// addresses and headers, the answers as release groups, releases and recordings, the cover check,
// and the category of a failure.
//
// Web-service requests wait their turn in the shared pacer (the service blocks clients above its
// limit). Every request, paced or not, is also bounded in total time: the HTTP client's own limit
// covers only setting up the connection, and a service that stops answering must fail the request
// rather than hold up whoever waits for it.
import { httpClient, withTimeLimit, type HttpClient, type HttpResponse, type RequestOptions } from '$shell/http';
import {
  toRecordingEntries, toReleaseGroupSummary, toReleaseSummary,
  type RecordingEntry, type ReleaseGroupSummary, type ReleaseSummary
} from './musicbrainz-records';
import { serviceEndpoints, USER_AGENT, type ServiceEndpoints } from './service-endpoints';
import { webServicePacer, type RequestPacer } from './service-pacer';

export type MusicBrainzErrorCategory = 'content' | 'client' | 'server' | 'network';

/** A failure that knows its own category (the search that finds nothing). */
export class MusicBrainzError extends Error {
  readonly category: MusicBrainzErrorCategory;
  constructor(message: string, category: MusicBrainzErrorCategory) {
    super(message);
    this.name = 'MusicBrainzError';
    this.category = category;
  }
}

export const NO_RESULTS_MESSAGE = 'No results found on MusicBrainz.';
/** Connection set-up limit of web-service requests. */
export const WEB_SERVICE_CONNECT_TIMEOUT_MS = 4000;
/** Total time allowed to any one request, from its start to its last byte. */
export const REQUEST_TIME_LIMIT_MS = 30000;

const responseStatus = (error: unknown): number | undefined => {
  const status = (error as { response?: { status?: unknown } } | null)?.response?.status;
  return typeof status === 'number' ? status : undefined;
};

/** From the answer's status: 400–499 "client", 500 and more "server", no answer "network". */
export function categorizeRequestError(error: unknown): MusicBrainzErrorCategory {
  const status = responseStatus(error);
  if (status !== undefined && status >= 400 && status <= 499) return 'client';
  if (status !== undefined && status >= 500) return 'server';
  return 'network';
}

/** The failure's own category when it carries one, else the one its answer's status gives. */
export function errorCategory(error: unknown): MusicBrainzErrorCategory {
  const own = (error as { category?: unknown } | null)?.category;
  if (own === 'content' || own === 'client' || own === 'server' || own === 'network') return own;
  return categorizeRequestError(error);
}

/** The status of the service's answer to a failed request, when there was one. */
export const failureStatus = responseStatus;

/** A backslash before every backslash and double quote, so a value stays one quoted phrase. */
export const escapeQueryPhrase = (value: string) => value.replace(/[\\"]/g, (c) => `\\${c}`);

export function releaseGroupQuery({ artist, album, type }: { artist?: string; album?: string; type?: string }): string {
  const clauses: string[] = [];
  const phrase = (field: string, value: string | undefined) => {
    if (value) clauses.push(`${field}:"${escapeQueryPhrase(value)}"`);
  };
  phrase('releasegroup', album);
  phrase('artist', artist);
  phrase('primarytype', type);
  return clauses.join(' AND ');
}

/** Plain http:// at the start becomes https://; nothing else in the address changes. */
export const httpsAddress = (url: string) => url.replace(/^http:\/\//i, 'https://');

export interface ReleaseIncludes {
  includeArtistCredits?: boolean;
  includeRecordings?: boolean;
  includeReleaseGroups?: boolean;
}

export interface ReleaseGroupIncludes {
  includeArtistCredits?: boolean;
  includeReleases?: boolean;
  includeGenres?: boolean;
  includeTags?: boolean;
}

export interface SearchOptions extends RequestOptions {
  limit?: number;
  offset?: number;
}

export type CoverArchiveListing = {
  images?: Array<{ front?: boolean; types?: string[]; image?: string; thumbnails?: Record<string, string | undefined>; [field: string]: unknown }>;
  release?: string;
  [field: string]: unknown;
};

export interface MusicBrainzClientSetup {
  http?: HttpClient;
  pacer?: RequestPacer;
  endpoints?: () => ServiceEndpoints;
  timeLimitMs?: number;
}

const includeList = (pairs: Array<[boolean, string]>) => pairs.filter(([on]) => on).map(([, name]) => name).join('+');
const segment = (id: string) => encodeURIComponent(String(id));

export function createMusicBrainzClient({
  http = httpClient,
  pacer = webServicePacer,
  endpoints = serviceEndpoints,
  timeLimitMs = REQUEST_TIME_LIMIT_MS
}: MusicBrainzClientSetup = {}) {
  /** Runs one request under the total-time bound, joined to the caller's own signal. */
  const bounded = <T>(url: string, callerSignal: AbortSignal | null | undefined, run: (signal: AbortSignal) => Promise<T>): Promise<T> =>
    withTimeLimit(url, timeLimitMs, run, callerSignal);

  const commonHeaders = () => ({ 'User-Agent': USER_AGENT, Accept: 'application/json' });

  function musicBrainzGet<T = unknown>(path: string, params: Record<string, string | number> = {}, options: RequestOptions = {}): Promise<HttpResponse<T>> {
    const query = new URLSearchParams([['fmt', 'json'], ...Object.entries(params).map(([k, v]) => [k, String(v)] as [string, string])]);
    const url = `${endpoints().musicbrainz}/ws/2${path}?${query.toString()}`;
    const { signal, ...rest } = options;
    return pacer.schedule(
      () => bounded(url, signal, (bound) =>
        http.get<T>(url, { headers: commonHeaders(), timeout: WEB_SERVICE_CONNECT_TIMEOUT_MS, ...rest, signal: bound })),
      { signal }
    );
  }

  function coverArchiveGet<T = unknown>(path: string, options: RequestOptions = {}): Promise<HttpResponse<T>> {
    const url = `${endpoints().coverArchive}${path}`;
    const { signal, ...rest } = options;
    return bounded(url, signal, (bound) => http.get<T>(url, { headers: commonHeaders(), ...rest, signal: bound }));
  }

  function fetchCoverImage(url: string, options: Pick<RequestOptions, 'signal'> = {}): Promise<HttpResponse<unknown>> {
    const secure = httpsAddress(url);
    return bounded(secure, options.signal, (bound) => http.get(secure, { headers: { 'User-Agent': USER_AGENT }, signal: bound }));
  }

  async function fetchRelease(
    releaseId: string,
    { includeArtistCredits = true, includeRecordings = false, includeReleaseGroups = true }: ReleaseIncludes = {},
    options: RequestOptions = {}
  ): Promise<unknown> {
    const inc = includeList([[includeArtistCredits, 'artist-credits'], [includeRecordings, 'recordings'], [includeReleaseGroups, 'release-groups']]);
    return (await musicBrainzGet(`/release/${segment(releaseId)}`, { inc }, options)).data;
  }

  async function fetchReleaseGroup(
    releaseGroupId: string,
    { includeArtistCredits = true, includeReleases = true, includeGenres = true, includeTags = true }: ReleaseGroupIncludes = {},
    options: RequestOptions = {}
  ): Promise<unknown> {
    const inc = includeList([[includeArtistCredits, 'artist-credits'], [includeReleases, 'releases'], [includeGenres, 'genres'], [includeTags, 'tags']]);
    return (await musicBrainzGet(`/release-group/${segment(releaseGroupId)}`, { inc }, options)).data;
  }

  async function searchEntities(entity: string, query: string, { limit = 25, offset = 0, ...requestOptions }: SearchOptions = {}): Promise<unknown> {
    return (await musicBrainzGet(`/${segment(entity)}`, { query, limit, offset }, requestOptions)).data;
  }

  async function searchReleaseGroups(terms: { artist?: string; album?: string; type?: string }, options: SearchOptions = {}): Promise<ReleaseGroupSummary[]> {
    const answer = (await searchEntities('release-group', releaseGroupQuery(terms), { limit: 10, ...options })) as { 'release-groups'?: unknown } | null;
    const groups = Array.isArray(answer?.['release-groups']) ? answer['release-groups'] : [];
    if (groups.length === 0) throw new MusicBrainzError(NO_RESULTS_MESSAGE, 'content');
    return groups.map(toReleaseGroupSummary);
  }

  async function loadReleaseGroup(releaseGroupId: string, options: RequestOptions = {}): Promise<{ releaseGroup: ReleaseGroupSummary; releases: ReleaseSummary[] }> {
    const answer = (await fetchReleaseGroup(releaseGroupId, {}, options)) as { releases?: unknown } | null;
    return {
      releaseGroup: toReleaseGroupSummary(answer),
      releases: (Array.isArray(answer?.releases) ? answer.releases : []).map(toReleaseSummary)
    };
  }

  async function loadReleaseRecordings(releaseId: string, options: RequestOptions = {}): Promise<{ release: ReleaseSummary; recordings: RecordingEntry[] }> {
    const release = toReleaseSummary(await fetchRelease(releaseId, { includeRecordings: true }, options));
    return { release, recordings: toRecordingEntries(release.media) };
  }

  async function fetchCoverArchiveRelease(releaseId: string, options: RequestOptions = {}): Promise<CoverArchiveListing> {
    return (await coverArchiveGet<CoverArchiveListing>(`/release/${segment(releaseId)}`, options)).data;
  }

  /** Every release checked at once; a failed check of any kind reads as no cover art. */
  async function checkCoverArt<R extends { id: string }>(releases: R[], check: (releaseId: string) => Promise<unknown> = fetchCoverArchiveRelease): Promise<Array<R & { hasCoverArt: boolean }>> {
    const outcomes = await Promise.allSettled(releases.map((release) => check(release.id)));
    return releases.map((release, i) => ({ ...release, hasCoverArt: outcomes[i].status === 'fulfilled' }));
  }

  return {
    musicBrainzGet, coverArchiveGet, fetchCoverImage, fetchRelease, fetchReleaseGroup, searchEntities, searchReleaseGroups,
    loadReleaseGroup, loadReleaseRecordings, fetchCoverArchiveRelease, checkCoverArt
  };
}

export type MusicBrainzClient = ReturnType<typeof createMusicBrainzClient>;

/** The interface's client: the shared HTTP client and pacer, the endpoints in force at each request. */
export const musicBrainzClient: MusicBrainzClient = createMusicBrainzClient();

export const {
  musicBrainzGet, coverArchiveGet, fetchCoverImage, fetchRelease, fetchReleaseGroup, searchEntities, searchReleaseGroups,
  loadReleaseGroup, loadReleaseRecordings, fetchCoverArchiveRelease, checkCoverArt
} = musicBrainzClient;
