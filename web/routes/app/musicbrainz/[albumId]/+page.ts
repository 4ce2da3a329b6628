import { loadMusicBrainzAlbum } from '$enrichment/musicbrainz-load';

export const load = ({ params }) => loadMusicBrainzAlbum(params.albumId);
