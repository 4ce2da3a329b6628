import { loadMusicBrainzAlbum } from '$enrichment/musicbrainz-load';

export const load = async ({ params }) => ({ ...(await loadMusicBrainzAlbum(params.albumId)), releaseGroupId: params.releaseGroupId });
