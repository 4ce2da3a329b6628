// Deep links handed to the running program: an import link opens the import page, which asks the
// user before it fetches anything.
import { goto } from '$app/navigation';
import { listen, type UnlistenFn } from '$shell/native';
import { DEEP_LINK_EVENT } from '$shell/native/deep-link';
import { parseImportDeepLink } from './import-link';
import { importPageAddress, withoutCode } from './import/import-source';

/** Where a list of opened links leads: the import page of its first import link, or nowhere. */
export function deepLinkTarget(urls: unknown): string | undefined {
  const src = parseImportDeepLink(urls);
  return src ? importPageAddress(src) : undefined;
}

export async function subscribeDeepLinks(): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (event) => {
    console.info('DEEPLINK | URLs |', redactedLinks(event.payload));
    const target = deepLinkTarget(event.payload);
    if (!target) {
      console.warn('DEEPLINK |', 'No supported deep link found');
      return;
    }
    console.info('DEEPLINK | Redirect |', withoutCode(target));
    void goto(target);
  });
}

function redactedLinks(urls: unknown): unknown {
  return Array.isArray(urls) ? urls.map((u) => (typeof u === 'string' ? withoutCode(u) : u)) : urls;
}
