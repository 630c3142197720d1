#!/usr/bin/env bash
# Installs what the program needs, builds only the program (no tests or
# benchmarks), and runs it on the bundled sample result file: its summary,
# and its HTML report in build/sample-report.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/install-deps.sh program
echo "Building zemloclient (a minute or two)..."
scripts/build.sh program >/dev/null
build/stage/bin/zemloclient summary samples/sample.zres
build/stage/bin/zemloclient html samples/sample.zres build/sample-report
echo
echo "HTML report of the sample: open $(pwd)/build/sample-report/index.html in a browser"
echo "(demo done in $(( $(date +%s) - start )) s)"
