#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the Debian package and its check, each fuzz target for a bounded time
# (FUZZ_SECONDS, default 60), and the AddressSanitizer/UndefinedBehaviorSanitizer
# build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
if [ -f tests/pages/package.json ]; then
  # The browser tests drive Chromium through playwright-core, pinned in the
  # lock file to a release that runs on Debian 12's Node 18. npm ci installs
  # exactly that; when it fails, its own messages stay on the screen.
  echo "Installing playwright-core for the browser tests (npm ci in tests/pages, node $(node --version))"
  if ! (cd tests/pages && npm ci --no-audit --no-fund --loglevel=warn); then
    echo "scripts/test.sh: npm could not install playwright-core in tests/pages with node $(node --version) (see npm's messages above)" >&2
    exit 1
  fi
fi
jobs=$(nproc)

scripts/build.sh normal -DZEMLO_BENCH=ON
(cd build && ctest --output-on-failure -j "$jobs")
packaging/check-package.sh "$(scripts/package.sh build | tail -n 1)"

scripts/build.sh fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

scripts/build.sh sanitize
(cd build-sanitize && ctest --output-on-failure -j "$jobs")
