// A single-page application: nothing renders on a server, nothing is prerendered but the shell.
import { rootLayoutLoad } from '$shell/layout/root-layout-load';

export const ssr = false;
export const prerender = false;
export const trailingSlash = 'ignore';

export const load = () => rootLayoutLoad();
