import { playerLayoutLoad } from '$shell/layout/flag-layouts';

export const load = () => playerLayoutLoad();
