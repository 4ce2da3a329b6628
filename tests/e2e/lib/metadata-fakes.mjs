// The metadata-service fakes for the real program: the loopback servers, and the command line
// that runs the program in a private mount namespace where the system's trust bundle has the
// fakes' test CA added (bind-mounted over it), so libcurl accepts the fake's TLS image host as it
// would the real archive. Nothing outside that namespace changes.
import { startMetadataServices } from '../../fakes/metadata-services.mjs';

export const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

export async function startProgramFakes(options = {}) {
  const fakes = await startMetadataServices(options);
  const bundle = fakes.certificates.bundleWithSystem(SYSTEM_BUNDLE);
  return {
    fakes,
    /** For launch({wrap}). */
    wrap: ['unshare', '-m', '--', 'sh', '-c', `mount --bind "$0" ${SYSTEM_BUNDLE} && exec "$@"`, bundle],
    /** The localStorage value that points the interface at the fakes. */
    endpoints: JSON.stringify(fakes.endpoints),
    close: () => fakes.close()
  };
}
