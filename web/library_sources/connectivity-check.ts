// The periodic check of every enabled library's reachability. Each library type registers how it
// is checked; a library whose check fails is passed over and the others still run.
import { listLibraries, updateLibrary, type LibraryRecord, type LibraryType } from '$db';
import { mapSequential } from '$shell/sequential';

export type LibraryChecker = (library: LibraryRecord) => Promise<Partial<LibraryRecord>>;

const checkers = new Map<LibraryType, LibraryChecker>();

export function registerLibraryChecker(type: LibraryType, checker: LibraryChecker): void {
  checkers.set(type, checker);
}

export async function checkLibrariesConnectivity(): Promise<void> {
  const libraries = listLibraries({ disabled: false });
  await mapSequential(libraries, async (library) => {
    const checker = checkers.get(library.type);
    if (!checker) return;
    const flags = await checker(library);
    if (Object.keys(flags).length) updateLibrary(library.libraryId, flags);
  });
}
