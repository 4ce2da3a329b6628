import { appLayoutLoad } from '$shell/layout/app-layout-load';

export const load = () => appLayoutLoad();
