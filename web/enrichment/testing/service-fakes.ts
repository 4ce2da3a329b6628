// Unit-test set-up for the metadata services: the loopback fakes, the HTTP facility done in Node
// (so requests take the interface's real path through the native bridge), and the
// "service-endpoints" setting pointing at the fakes.
import { installNativeHost, type FakeNativeHost } from '$db/testing/native-host';
import { writeJson } from '$shell/storage/local-storage';
import { SERVICE_ENDPOINTS_KEY } from '../service-endpoints';
import { startMetadataServices } from '../../../tests/fakes/metadata-services.mjs';
import { createHttpFacility, httpFacilityCommands } from '../../../tests/fakes/http-facility.mjs';

export interface LoggedRequest {
  time: number;
  service: 'ws' | 'caa' | 'download' | 'image' | 'other';
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  status: number | null;
}

export interface MetadataFakes {
  webService: string;
  coverArchive: string;
  endpoints: { musicbrainz: string; coverArchive: string };
  imageBase: string;
  ca: string;
  log: LoggedRequest[];
  webServiceLog(): LoggedRequest[];
  setMinGap(ms: number): void;
  stall(fragment: string): void;
  fail(fragment: string, status: number): void;
  clear(): void;
  close(): Promise<void>;
}

export const startFakes = (options: { minGapMs?: number } = {}): Promise<MetadataFakes> => startMetadataServices(options);

/** The native host with the HTTP facility trusting the fakes' CA, and the endpoints set to them. */
export function installServiceHost(fakes: MetadataFakes): FakeNativeHost & { closeHttp(): void } {
  const facility = createHttpFacility({ ca: fakes.ca });
  const host = installNativeHost({ extra: httpFacilityCommands(facility) });
  writeJson(SERVICE_ENDPOINTS_KEY, fakes.endpoints);
  return Object.assign(host, { closeHttp: () => facility.close() });
}

/** Milliseconds between the arrivals of consecutive requests of the log. */
export const arrivalGaps = (entries: LoggedRequest[]) => entries.slice(1).map((e, i) => e.time - entries[i].time);
