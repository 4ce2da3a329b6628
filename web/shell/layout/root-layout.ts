// What the root layout does once it is mounted, once per page load.
import { captureEvent } from '../analytics/client';

export function rootLayoutMounted(title = 'Velmar'): void {
  console.info('ROOT LAYOUT |', { title, manifest: undefined, showPwaManifest: undefined });
  console.info('ROOT LAYOUT |', {
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    outerWidth: window.outerWidth,
    outerHeight: window.outerHeight
  });
  void captureEvent('app_launched');
}
