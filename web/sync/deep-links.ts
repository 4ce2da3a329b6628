// Deep links handed to the running program: an import link opens the import page.
import { goto } from '$app/navigation';
import { listen, type UnlistenFn } from '$shell/native';
import { DEEP_LINK_EVENT } from '$shell/native/deep-link';

export function parseImportDeepLink(urls: string | string[] | null | undefined): string | undefined {
  const list = Array.isArray(urls) ? urls : urls ? [urls] : [];
  const link = list.find((u) => typeof u === 'string' && u.startsWith('velmar://import'));
  if (!link) return undefined;
  try {
    return new URL(link).searchParams.get('src') ?? undefined;
  } catch {
    return undefined;
  }
}

export async function subscribeDeepLinks(): Promise<UnlistenFn> {
  return listen<string[]>(DEEP_LINK_EVENT, (event) => {
    console.info('DEEPLINK | URLs |', event.payload);
    const src = parseImportDeepLink(event.payload);
    if (!src) {
      console.warn('No supported deep link found');
      return;
    }
    console.info('DEEPLINK | Redirect |', src);
    void goto(`/app/import?src=${encodeURIComponent(src)}`);
  });
}
