#!/usr/bin/env bash
# Installs what is missing, builds, and runs zemloclient on the bundled sample
# result file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh normal
build/stage/bin/zemloclient summary samples/sample.zres
