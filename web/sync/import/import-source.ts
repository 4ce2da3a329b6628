// The download address of an import as the pages and the log show it. The address carries the
// desktop's verification code, which the log never holds in the clear.

/** The import page's address for a download address. */
export function importPageAddress(src: string): string {
  return `/app/import?src=${encodeURIComponent(src)}`;
}

/** "host:port" of the download address (the scheme's port when it names none); the text itself when it is no URL. */
export function sourceHostAndPort(src: string): string {
  try {
    const url = new URL(src);
    const port = url.port || (url.protocol === 'https:' ? '443' : url.protocol === 'http:' ? '80' : '');
    return port ? `${url.hostname}:${port}` : url.hostname || src;
  } catch {
    return src;
  }
}

// "code=" as a query parameter, plain or encoded once or twice (inside a link's or a page's "src").
const CODE_PARAMETER = /((?:[?&]|%3F|%26|%253F|%2526)code(?:=|%3D|%253D))[^&%#\s"']*/gi;

/** The text with the value of every "code" query parameter replaced by "****". */
export function withoutCode(text: string): string {
  return text.replace(CODE_PARAMETER, '$1****');
}
