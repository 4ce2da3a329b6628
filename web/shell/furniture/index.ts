export { default as Card } from './Card.svelte';
export { default as CardHeader } from './CardHeader.svelte';
export { default as PageHeader } from './PageHeader.svelte';
export { default as LayoutPassThrough } from './LayoutPassThrough.svelte';
export { openCoveringLayer, windowCovered } from './covering-layer.svelte';
