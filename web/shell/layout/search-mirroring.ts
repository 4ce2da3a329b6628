// The search box's text mirrored into the "q" of the search page's address: the first change
// opens the search page, later ones replace that history entry.
export interface MirrorTarget {
  url: URL;
  navigate: (href: string, options: { keepFocus: true; replaceState?: boolean; noScroll?: boolean }) => unknown;
}

export function mirrorSearchText(text: string, { url, navigate }: MirrorTarget): void {
  if (text === (url.searchParams.get('q') ?? '')) return;
  const next = new URL(url.href);
  const onSearch = next.pathname === '/app/search';
  if (text === '') {
    next.searchParams.delete('q');
    if (onSearch) navigate('/app', { keepFocus: true, replaceState: true });
    return;
  }
  next.searchParams.set('q', text);
  if (!onSearch) {
    next.pathname = '/app/search';
    navigate(next.pathname + next.search, { keepFocus: true });
  } else {
    navigate(next.pathname + next.search, { keepFocus: true, replaceState: true, noScroll: true });
  }
}
