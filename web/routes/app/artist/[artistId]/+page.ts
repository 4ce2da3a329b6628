import { loadArtistPage } from '$browse/loads';

export const load = ({ params }) => loadArtistPage(params.artistId);
