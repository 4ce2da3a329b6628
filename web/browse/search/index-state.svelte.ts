// Whether the search index has been built this run; views that search follow `version`.
export const searchIndexState = $state({ version: 0, building: 0, started: false });
