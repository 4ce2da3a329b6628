// The six top-level pages of the dock, in order.
import type { Component } from 'svelte';
import BrowseIcon from '../icons/BrowseIcon.svelte';
import FolderIcon from '../icons/FolderIcon.svelte';
import HistoryIcon from '../icons/HistoryIcon.svelte';
import HomeIcon from '../icons/HomeIcon.svelte';
import QueueIcon from '../icons/QueueIcon.svelte';
import SettingsIcon from '../icons/SettingsIcon.svelte';
import type { FeatureName } from '../storage';

export interface DockEntry {
  key: 'home' | 'browse' | 'queue' | 'history' | 'libraries' | 'settings';
  path: string;
  icon: Component<any>;
  feature?: FeatureName;
  desktopOnly?: boolean;
}

export const DOCK_ENTRIES: DockEntry[] = [
  { key: 'home', path: '/app', icon: HomeIcon },
  { key: 'browse', path: '/app/browse', icon: BrowseIcon },
  { key: 'queue', path: '/app/queue', icon: QueueIcon },
  { key: 'history', path: '/app/history', icon: HistoryIcon, feature: 'playbackHistory', desktopOnly: true },
  { key: 'libraries', path: '/app/libraries', icon: FolderIcon },
  { key: 'settings', path: '/app/settings', icon: SettingsIcon }
];

export function visibleDockEntries(isEnabled: (feature: FeatureName) => boolean, wide: boolean): DockEntry[] {
  return DOCK_ENTRIES.filter((e) => (!e.feature || isEnabled(e.feature)) && (wide || !e.desktopOnly));
}
