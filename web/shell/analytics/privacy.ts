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

/** Cleans every outgoing record: user content dropped, addresses cut to their path. */
export function scrubProperties(properties: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  if (!properties) return properties;
  const clean = withoutUserContent(properties);
  for (const key of Object.keys(clean)) {
    if (isAddressProperty(key) && typeof clean[key] === 'string') clean[key] = bareAddress(clean[key] as string);
  }
  return clean;
}
