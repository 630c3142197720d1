#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the Debian package and its check, each fuzz target for a bounded time
# (FUZZ_SECONDS, default 60), and the AddressSanitizer/UndefinedBehaviorSanitizer
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
if [ -f tests/pages/package.json ]; then
  (cd tests/pages && npm install --no-audit --no-fund --silent)
fi
jobs=$(nproc)

scripts/build.sh normal -DZEMLO_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")
packaging/check-package.sh "$(scripts/package.sh build | tail -n 1)"

scripts/build.sh fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

scripts/build.sh sanitize
(cd build-sanitize && ctest --output-on-failure -j "$jobs")
