// Applying a chosen MusicBrainz release to an album. The matcher registers itself here.
export interface MatchRequest {
  albumId: string;
  releaseGroupId: string;
  releaseId: string;
}
export interface MatchResult {
  albumId: string;
  matchedAt: string;
  tracksUpdated: number;
}

let matcher: ((request: MatchRequest) => Promise<MatchResult>) | undefined;

export function registerMusicBrainzMatcher(apply: (request: MatchRequest) => Promise<MatchResult>): void {
  matcher = apply;
}

export async function applyMusicBrainzMatch(request: MatchRequest, _options: { client?: unknown } = {}): Promise<MatchResult> {
  if (!matcher) throw new Error('MusicBrainz matching is not available in this build');
  return matcher(request);
}
