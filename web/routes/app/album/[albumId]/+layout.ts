import { loadAlbumPage } from '$browse/loads';

export const load = ({ params }) => loadAlbumPage(params.albumId);
