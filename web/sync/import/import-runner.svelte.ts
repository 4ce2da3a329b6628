// The import of another device's library in five steps (check the address, download, insert,
// re-index, complete), with the progress list the import page shows. One runner serves the whole
// interface and keeps the outcome of its last run; while a run goes on, another is refused.
import { importSyncData, mergeSyncedLibraries, type LibraryRecord } from '$db';
import { rebuildSearchIndex } from '$browse/search/search-index';
import { captureEvent } from '$shell/analytics';
import { reduceSequentialValue, throwStrategy } from '$shell/sequential';
import { errorMessage } from '$shell/toast';
import { downloadSyncDocument } from './sync-download';
import { withoutCode } from './import-source';

export type ImportStageStatus = 'pending' | 'active' | 'success' | 'error';

export interface ImportStage {
  id: number;
  name: string;
  label: string;
  status: ImportStageStatus;
  progress: number;
}

type ImportState = Record<string, unknown> & { src?: string };

interface ImportStep {
  name: string;
  activeLabel?: string;
  successLabel?: string;
  work(state: ImportState): Promise<Record<string, unknown> | void>;
}

export interface ImportRunnerDeps {
  download?: (src: string) => Promise<{ data: unknown; status: number; headers: Record<string, string> }>;
  rebuildIndex?: () => Promise<unknown>;
  capture?: (name: string, properties: Record<string, unknown>) => unknown;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

export const PENDING_LABEL = 'Pending...';
export const MISSING_IMPORT_URL = 'Missing import URL.';

// Another device's libraries, less folder libraries: a folder path of another machine means
// nothing here, and every folder library is given file access at start-up.
const shareableLibraries = (libraries: unknown): LibraryRecord[] =>
  (libraries as LibraryRecord[]).filter((library) => library.type !== 'filesystem');

function importSteps({ download = downloadSyncDocument, rebuildIndex = rebuildSearchIndex, capture = captureEvent }: ImportRunnerDeps): ImportStep[] {
  return [
    {
      name: 'Initializing',
      async work({ src }) {
        console.info('SYNC | src', withoutCode(String(src ?? '')));
        if (!src) throw new Error(MISSING_IMPORT_URL);
      }
    },
    {
      name: 'Downloading',
      activeLabel: 'Downloading database...',
      successLabel: 'Download complete.',
      async work({ src }) {
        const answer = await download(src!);
        return { ...answer, dbJson: answer.data };
      }
    },
    {
      name: 'Inserting',
      activeLabel: 'Importing records...',
      successLabel: 'Database updated.',
      async work({ dbJson }) {
        const count = (isRecord(dbJson) && dbJson.total_albums) || 'Unknown';
        // Checked whole (shape, version, rows, libraries) before anything of it is written.
        await importSyncData(dbJson as Record<string, unknown>);
        const { libraries } = dbJson as { libraries?: unknown };
        if (libraries) mergeSyncedLibraries(shareableLibraries(libraries));
        return { count };
      }
    },
    { name: 'Indexing', activeLabel: 'Re-indexing search...', async work() { await rebuildIndex(); } },
    {
      name: 'Complete',
      async work({ count }) {
        capture('database_synced', { albums_count: count });
        console.info('SYNC | Completed.');
      }
    }
  ];
}


export class ImportStepRunner {
  readonly #steps: ImportStep[];
  stages: ImportStage[] = $state([]);
  error = $state('');
  /** The download address of the run that goes on or last ran. */
  src: string | undefined = $state(undefined);
  running = $state(false);

  constructor(deps: ImportRunnerDeps = {}) {
    this.#steps = importSteps(deps);
    this.stages = this.#steps.map((step, i) => ({
      id: i + 1,
      name: step.name,
      label: PENDING_LABEL,
      status: 'pending',
      progress: Math.round(((i + 1) / this.#steps.length) * 100)
    }));
  }

  /** The stage to show: the first active or failed one, else the first pending one, else the last. */
  get current(): ImportStage {
    return (
      this.stages.find((s) => s.status === 'active' || s.status === 'error') ??
      this.stages.find((s) => s.status === 'pending') ??
      this.stages[this.stages.length - 1]
    );
  }

  get isComplete(): boolean {
    return this.stages.every((s) => s.status === 'success');
  }

  /** Runs an import; answers false, changing nothing, while another one runs. */
  async run({ src }: { src?: string | null }): Promise<boolean> {
    if (this.running) return false;
    this.running = true;
    this.src = src ?? undefined;
    this.error = '';
    for (const stage of this.stages) Object.assign(stage, { status: 'pending', label: PENDING_LABEL });
    try {
      await reduceSequentialValue(
        this.#steps,
        async (state: ImportState, step, i) => {
          const stage = this.stages[i];
          Object.assign(stage, { status: 'active', label: step.activeLabel ?? 'Processing...' });
          try {
            const answer = await step.work(state);
            Object.assign(stage, { status: 'success', label: step.successLabel ?? 'Done' });
            return isRecord(answer) ? { ...state, ...answer } : state;
          } catch (failure) {
            Object.assign(stage, { status: 'error', label: 'Failed' });
            throw failure;
          }
        },
        { src: src ?? undefined } as ImportState,
        { strategy: throwStrategy }
      );
    } catch (failure) {
      this.error = withoutCode(errorMessage(failure));
    } finally {
      this.running = false;
    }
    return true;
  }
}

export const createImportStepRunner = (deps?: ImportRunnerDeps) => new ImportStepRunner(deps);

export const importStepRunner = createImportStepRunner();
