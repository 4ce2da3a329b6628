import { loadReleasePick } from '$enrichment/musicbrainz-load';

export const load = ({ params }) => loadReleasePick(params.albumId, params.releaseGroupId);
