// What of the user's own data must not leave the machine with an analytics event.

/** Event properties that carry user content (a scanned code holds an import address on the home network). */
const USER_CONTENT_PROPERTIES = ['content'];

/**
 * Properties holding page addresses ($current_url, $session_entry_url, $initial_referrer, url, ...);
 * their query text may carry an import link's download address.
 */
const isAddressProperty = (key: string) => /(url|referrer)$/i.test(key);

export function withoutUserContent(properties: Record<string, unknown>): Record<string, unknown> {
  const clean = { ...properties };
  for (const key of USER_CONTENT_PROPERTIES) delete clean[key];
  return clean;
}

/** An address without its query text and fragment. */
export function bareAddress(address: string): string {
  const cut = address.search(/[?#]/);
  return cut === -1 ? address : address.slice(0, cut);
}

/**
 * Cleans every outgoing record: user content dropped, addresses cut to their path, failure texts
 * without paths, addresses and query texts.
 */
export function scrubProperties(properties: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  if (!properties) return properties;
  const clean = scrubExceptionProperties(withoutUserContent(properties));
  for (const key of Object.keys(clean)) {
    if (isAddressProperty(key) && typeof clean[key] === 'string') clean[key] = bareAddress(clean[key] as string);
  }
  return clean;
}

// Failure texts carry what the failing code was working on: file paths under the user's home,
// addresses of machines on the home network, link and query texts. Exceptions leave with
// these replaced; the rest of the text stays, so the failure can still be told apart.

/** Where a path ends in a message: a quote, a bracket, a comma, ": " or the line's end. */
const PATH_END = String.raw`(?=\s*(?:$|[\n"'\x60<>|()[\]{};,]|:\s))`;
const PATH_BODY = String.raw`[^\n"'\x60<>|()[\]{};,]*?`;
/** Links that name files (shares, file links): the names of music files hold spaces. */
const FILE_LINK = new RegExp(String.raw`\b(?:smb|file|nfs|afp|s?ftp):\/\/` + PATH_BODY + PATH_END, 'gim');
/** Links of any other scheme, to the first space: the whole link goes, host and query text with it. */
const LINK = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>`]+/gi;
/** "\\host\share" and "//host/share". */
const SHARE = /(?:\\\\|(?<![\w:/])\/\/)[\w.-]+(?:[\\/][^\s"'<>`\\/]+)*/g;
/** user@host (a mail address, or a login spelled into a share). */
const USER_AT_HOST = /\b[\w.+-]+@[\w-]+(?:\.[\w-]+)+\b/g;
/** IPv4, with its port. */
const IPV4 = /\b(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?\b/g;
/** IPv6 in brackets (with its port), in full, or shortened with "::"; a time of day has too few colons. */
const IPV6 = /\[[0-9a-f:.%\w-]*:[0-9a-f:.%\w-]*\](?::\d{1,5})?|(?<![\w:])(?:(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}|(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*)?::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4})*)?)(?:%[\w.-]+)?(?![\w:])/gi;
/** Host names of the home network. */
const LOCAL_HOST = /\b[\w-]+(?:\.[\w-]+)*\.(?:local|lan|home|internal|localdomain|home\.arpa)\b(?::\d{1,5})?/gi;
/** Absolute and home paths; names of music files hold spaces, so a path runs on to its end as above. */
const PATH = new RegExp(String.raw`(?<![\w.~/\\-])(?:~|\.{1,2})?\/[^\s"'\x60<>|()[\]{};,:]` + PATH_BODY + PATH_END, 'gm');
/** A query text outside a link: "?name=value&...". */
const QUERY = /\?[\w%.[\]-]+=[^\s"'<>`]*/g;

/** A failure's text with paths, addresses and query texts replaced by "<path>", "<address>" and "?<query>". */
export function scrubText(text: string): string {
  return text
    .replace(FILE_LINK, '<address>')
    .replace(LINK, '<address>')
    .replace(SHARE, '<address>')
    .replace(USER_AT_HOST, '<address>')
    .replace(IPV6, '<address>')
    .replace(IPV4, '<address>')
    .replace(LOCAL_HOST, '<address>')
    .replace(PATH, '<path>')
    .replace(QUERY, '?<query>');
}

function scrubDeep(value: unknown): unknown {
  if (typeof value === 'string') return scrubText(value);
  if (Array.isArray(value)) return value.map(scrubDeep);
  if (value !== null && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, scrubDeep(v)]));
  return value;
}

/**
 * The exception fields of an outgoing record with every failure text scrubbed: each exception's
 * value, the message, the value list and the steps that led to it. Stack frames name the
 * program's own files and stay.
 */
export function scrubExceptionProperties(properties: Record<string, unknown>): Record<string, unknown> {
  const clean = { ...properties };
  const list = clean.$exception_list;
  if (Array.isArray(list)) {
    clean.$exception_list = list.map((entry) =>
      entry !== null && typeof entry === 'object' && typeof (entry as { value?: unknown }).value === 'string'
        ? { ...entry, value: scrubText((entry as { value: string }).value) }
        : entry
    );
  }
  for (const key of ['$exception_message', '$exception_values', '$exception_steps']) {
    if (key in clean) clean[key] = scrubDeep(clean[key]);
  }
  return clean;
}
