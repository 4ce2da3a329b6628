#!/usr/bin/env bash
# Import benchmarks in the real program: tag reading through the SMB proxy and the whole import
# of a library, each beside its baseline (as root: a private network namespace and smbd).
set -euo pipefail
cd "$(dirname "$0")/../.."
node bench/import/program.mjs
