// Writes that change chosen fields of a table's rows, told to their watchers before the write
// reaches the store.
//
// Data derived from the music tables and kept between runs (the search index) must know when
// it no longer matches them, whichever path wrote: an import, a restore, a sync import, a purge,
// an upgrade step. Every write of the program passes through this layer of the database handle,
// so a watcher hears of each one; telling it before the write goes down means a write that
// lands is never missed, at worst one that is then rolled back is heard in vain. A put is
// compared with the rows it replaces, read in the same transaction, so that rewriting a row with
// the same values of the watched fields (an enrichment pass, an import finding nothing new)
// changes nothing.
import type { DBCore, DBCoreMutateRequest, DBCoreTable, Middleware } from 'dexie';

export interface ChangeWatch {
  /** Per table, the fields whose change matters; a row added or removed always matters. */
  fields: Readonly<Record<string, readonly string[]>>;
  /** False while the watcher already knows its data is out of date: its writes are then not compared. */
  listening(): boolean;
  /** Called, synchronously and before the write, for a write that changes watched fields. */
  changed(table: string): void;
}

const watches = new Set<ChangeWatch>();

/** Starts telling `watch` of changing writes; answers the function that stops it. */
export function watchChanges(watch: ChangeWatch): () => void {
  watches.add(watch);
  return () => void watches.delete(watch);
}

/** The same value, compared as stored rows hold values: primitives, lists and plain records. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return Number.isNaN(a) && Number.isNaN(b);
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  return keysA.every((key) => Object.prototype.hasOwnProperty.call(b, key) && sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

const tell = (watch: ChangeWatch, table: string) => {
  // A watcher's failure must not fail the write; its own data is what is at stake.
  try {
    watch.changed(table);
  } catch (error) {
    console.warn('DB CHANGE WATCH | watcher failed |', error);
  }
};

/** The watchers a write changes something for; a put is compared with the rows it replaces. */
function changingWatches(table: DBCoreTable, req: DBCoreMutateRequest, listening: ChangeWatch[]): ChangeWatch[] | Promise<ChangeWatch[]> {
  switch (req.type) {
    case 'add':
      return req.values.length > 0 ? listening : [];
    case 'delete':
      return req.keys.length > 0 ? listening : [];
    case 'deleteRange':
      return listening;
    case 'put': {
      if (req.values.length === 0) return [];
      const keys = req.keys ?? req.values.map((value) => table.schema.primaryKey.extractKey!(value));
      return table.getMany({ trans: req.trans, keys }).then((before) => listening.filter((watch) => {
        const fields = watch.fields[table.name];
        return req.values.some((value, i) => before[i] === undefined || fields.some((field) => !sameValue(before[i][field], value[field])));
      }));
    }
  }
}

// No `await` here: the layers below read the transaction from the database library's own
// context, which its promises' `then` carries and a native `await` does not.
export const changeWatchMiddleware: Middleware<DBCore> = {
  stack: 'dbcore',
  name: 'changeWatch',
  create(down) {
    return {
      ...down,
      table(name) {
        const table = down.table(name);
        return {
          ...table,
          mutate(req) {
            const listening = [...watches].filter((watch) => watch.fields[name] && watch.listening());
            if (listening.length === 0) return table.mutate(req);
            const changing = changingWatches(table, req, listening);
            const write = (watchers: ChangeWatch[]) => {
              for (const watch of watchers) tell(watch, name);
              return table.mutate(req);
            };
            return Array.isArray(changing) ? write(changing) : changing.then(write);
          }
        };
      }
    };
  }
};
