import { loadBrowseHub } from '$browse/loads';

export const load = () => loadBrowseHub();
