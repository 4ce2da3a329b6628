// A single-page application: nothing renders on a server, nothing is prerendered but the shell.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'ignore';
