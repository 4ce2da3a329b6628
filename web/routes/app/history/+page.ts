import { loadHistoryPage } from '$playback/history-load';

export const load = () => loadHistoryPage();
