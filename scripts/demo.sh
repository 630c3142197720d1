#!/usr/bin/env bash
# Installs what is missing, builds, and runs zemloclient on the bundled sample
# result file: its summary, and its HTML report in build/sample-report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh normal
build/stage/bin/zemloclient summary samples/sample.zres
build/stage/bin/zemloclient html samples/sample.zres build/sample-report
echo
echo "HTML report of the sample: open $(pwd)/build/sample-report/index.html in a browser"
