// The icon font holds only the glyphs listed in glyphs.txt: every icon-font element of the pages
// must name one of them, or it would draw its name's letters instead of the icon.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../..');
const listed = new Set(readFileSync(join(here, 'glyphs.txt'), 'utf8').split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#')));

/** The ligature names inside the icon-font elements of a component's markup. */
function iconFontNames(markup: string): string[] {
  return [...markup.matchAll(/<(\w+)\b[^>]*material-symbols-outlined[^>]*>([^<]*)<\/\1>/g)].map((m) => m[2].trim());
}

function components(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'node_modules' ? [] : components(path);
    return entry.name.endsWith('.svelte') ? [path] : [];
  });
}

describe('icon font', () => {
  it('reads the names out of the markup forms the pages use', () => {
    expect(iconFontNames(`<span class={['material-symbols-outlined', loading && 'animate-spin']}>sync</span>`)).toEqual(['sync']);
    expect(iconFontNames(`<span class="material-symbols-outlined text-lg">\n  auto_fix_high\n</span><i class="material-symbols-outlined">home</i>`)).toEqual(['auto_fix_high', 'home']);
    expect(iconFontNames(`<span class="badge">sync</span>`)).toEqual([]);
  });

  it('has every glyph a page draws', () => {
    const used = components(web).flatMap((file) => iconFontNames(readFileSync(file, 'utf8')).map((name) => ({ name, file: relative(web, file) })));
    expect(used.length).toBeGreaterThan(0);
    expect(used.filter((u) => !listed.has(u.name))).toEqual([]);
  });
});
