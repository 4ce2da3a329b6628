// The library registry and its connectivity checks, bundled into the real program's page for the
// library benchmark: a copy of these modules that shares the page's storage and native bridge.
export { addSmbLibrary } from '$library_sources/library-creation';
export { checkLibrariesConnectivity, checkSmbShare } from '$library_sources/connectivity-check';
export { restartSmbProxy } from '$library_sources/smb-proxy.svelte';
export { listLibraries, loadLibraryRegistry } from '$db';
