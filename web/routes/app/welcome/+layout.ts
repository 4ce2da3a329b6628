import { welcomeLayoutLoad } from '$shell/layout/flag-layouts';

export const load = () => welcomeLayoutLoad();
