// The shell's two floors: boot/, layout/, settings/ and welcome/ are the application frame and may
// import feature folders; every other file of web/shell/ is the toolkit the features build on, and
// imports neither a feature folder nor the frame (which would bring the features in behind it).
// Icons are toolkit too, all in web/shell/icons, so that any folder can draw any of them.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import svelteConfig from '../../svelte.config.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const shell = join(root, 'web/shell');
/** This file spells feature imports as samples. */
const self = relative(root, fileURLToPath(import.meta.url)).split(sep).join('/');
const FRAME = ['boot', 'layout', 'settings', 'welcome'];
/** Folders of web/ that are neither a feature nor the shell. */
const NOT_FEATURES = ['shell', 'routes', 'static'];
const aliases: Record<string, string> = { $lib: 'web/shell', ...svelteConfig.kit.alias };

/** Every module named by an import, an export-from or a dynamic import of a source text. */
function importedModules(source: string): string[] {
  const names: string[] = [];
  for (const pattern of [/\bfrom\s*['"]([^'"]+)['"]/g, /\bimport\s*['"]([^'"]+)['"]/g, /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g]) {
    for (const match of source.matchAll(pattern)) names.push(match[1]);
  }
  return names;
}

/** The path below the repository an import of this file reaches, or nothing for a package. */
function resolveImport(file: string, name: string): string | undefined {
  if (name.startsWith('./') || name.startsWith('../')) return relative(root, resolve(root, dirname(file), name)).split(sep).join('/');
  for (const [alias, folder] of Object.entries(aliases)) {
    if (name === alias || name.startsWith(`${alias}/`)) return folder + name.slice(alias.length);
  }
  return undefined;
}

/** Why a toolkit file may not import this, or nothing when it may. */
function floorViolation(file: string, name: string): string | undefined {
  const target = resolveImport(file, name);
  if (target === undefined || !target.startsWith('web/')) return undefined;
  const [folder, sub] = target.slice('web/'.length).split('/');
  if (!NOT_FEATURES.includes(folder)) return `feature folder web/${folder}`;
  if (folder === 'routes') return 'a route';
  if (folder === 'shell' && FRAME.includes(sub)) return `the frame web/shell/${sub}`;
  return undefined;
}

function toolkitFiles(): string[] {
  return readdirSync(shell, { recursive: true, encoding: 'utf8' })
    .filter((path) => /\.(ts|js|svelte)$/.test(path) && !FRAME.includes(path.split(sep)[0]))
    .map((path) => relative(root, join(shell, path)).split(sep).join('/'))
    .filter((file) => file !== self);
}

describe('the toolkit floor of web/shell', () => {
  it.each([
    ['$playback/queue.svelte', 'feature folder web/playback'],
    ['$db', 'feature folder web/db'],
    ['../../browse/components/AlbumCover.svelte', 'feature folder web/browse'],
    ['../layout/TopBar.svelte', 'the frame web/shell/layout'],
    ['$shell/boot/init', 'the frame web/shell/boot'],
    ['$lib/welcome/WelcomeDesktopPage.svelte', 'the frame web/shell/welcome'],
    ['../../routes/app/+layout', 'a route'],
    ['../native/ipc', undefined],
    ['$shell/storage', undefined],
    ['./toast-queue.svelte', undefined],
    ['svelte', undefined],
    ['$app/state', undefined]
  ])('an import of %s from the toolkit: %s', (name, violation) => {
    expect(floorViolation('web/shell/toast/ToastRow.svelte', name)).toBe(violation);
  });

  it('reads static, side-effect, re-exported and dynamic imports', () => {
    const source = [
      "import { a,\n  b } from '$db';",
      "import './app.css';",
      "export { c } from '../native/ipc';",
      "const m = await import('$sync/remote-control');"
    ].join('\n');
    expect(importedModules(source).sort()).toEqual(['$db', '$sync/remote-control', '../native/ipc', './app.css'].sort());
  });

  it('no toolkit file imports a feature folder, a route or the frame', () => {
    const files = toolkitFiles();
    expect(files).toContain('web/shell/native/ipc.ts');
    const violations = files.flatMap((file) =>
      importedModules(readFileSync(join(root, file), 'utf8')).flatMap((name) => {
        const violation = floorViolation(file, name);
        return violation ? [`${file} imports ${name} (${violation})`] : [];
      })
    );
    expect(violations).toEqual([]);
  });

  it('every icon lives with the others in web/shell/icons', () => {
    const icons = readdirSync(join(root, 'web'), { recursive: true, encoding: 'utf8' })
      .map((path) => path.split(sep).join('/'))
      .filter((path) => path.endsWith('Icon.svelte'));
    expect(icons).toContain('shell/icons/PlayIcon.svelte');
    expect(icons.filter((path) => !path.startsWith('shell/icons/'))).toEqual([]);
  });
});
