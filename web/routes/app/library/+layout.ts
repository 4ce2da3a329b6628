import { noTopHeaderLoad } from '$shell/layout/flag-layouts';

export const load = () => noTopHeaderLoad();
