// What a renderer's XML parser says of a document: expat, namespaces on, as many renderers'
// UPnP stacks read what they are sent. Tests only (it runs python3's expat).
import { spawnSync } from 'node:child_process';

/** Expat's complaint about the document, or "" when it is well-formed. */
export function expatComplaint(xml: string): string {
  const run = spawnSync('python3', ['-c', 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.buffer.read())'], { input: xml });
  if (run.error) throw run.error;
  return run.status === 0 ? '' : run.stderr.toString().trim().split('\n').pop()!;
}
