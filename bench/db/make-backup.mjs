#!/usr/bin/env node
// Writes a generated collection as a backup document ("database.json") that the program can
// restore from, e.g. to try a 50,000-track restore in the real window.
//
//   node bench/db/make-backup.mjs [--albums 5000] [--tracks-per-album 10] [--seed 1] [--edge] [--out folder]
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const value = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const options = {
  seed: Number(value('--seed', '1')),
  albums: Number(value('--albums', '5000')),
  tracksPerAlbum: Number(value('--tracks-per-album', '10')),
  edgeRows: args.includes('--edge')
};
const out = resolve(value('--out', join(root, 'build', 'generated-backup')));

const { module } = await runnerImport(join(root, 'bench/db/backup-of-collection.ts'), { root, configFile: false, logLevel: 'warn' });
const text = module.backupTextOfCollection(options);
mkdirSync(out, { recursive: true });
const file = join(out, 'database.json');
writeFileSync(file, text);
console.log(`BACKUP | wrote ${file} | ${module.summary(text)}`);
