#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the normal build,
# the programs linked with -flto -Wodr (a type defined twice fails the link),
# the Debian package and its check, each fuzz target for a bounded time
# (FUZZ_SECONDS, default 60), and the AddressSanitizer/UndefinedBehaviorSanitizer
# build. The benchmarks are built with the normal build but not run. At the
# end, and also when a phase fails, it prints the wall-clock and CPU time of
# each phase.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

timings=()
# Sets cpu_now to the CPU seconds (user + system) of all finished children so
# far. `times` must run in this shell, not in a command substitution, which
# would report the children of a subshell.
children_cpu() {
  local file
  file=$(mktemp)
  times >"$file"
  cpu_now=$(awk 'NR == 2 {
    n = split($0, t, " "); s = 0
    for (i = 1; i <= n; i++) { split(t[i], p, "m"); s += p[1] * 60 + p[2] }
    printf "%d", s }' "$file")
  rm -f "$file"
}
# phase <name> <command...>: runs the command and records its times.
phase() {
  local name=$1 start cpu status=0
  shift
  start=$(date +%s)
  children_cpu
  cpu=$cpu_now
  echo "=== $name"
  "$@" || status=$?
  children_cpu
  timings+=("$(printf '%-24s %6ds %7ds%s' "$name" $(($(date +%s) - start)) $((cpu_now - cpu)) \
    "$( ((status == 0)) || echo '   FAILED')")")
  return $status
}
print_timings() {
  ((${#timings[@]})) || return 0
  echo
  printf '%-24s %7s %8s\n' phase wall cpu
  printf '%s\n' "${timings[@]}"
}
trap print_timings EXIT

install() {
  scripts/install-deps.sh all
  if [ -f tests/pages/package.json ]; then
    # The browser tests drive Chromium through playwright-core, pinned in the
    # lock file to a release that runs on Debian 12's Node 18. npm ci installs
    # exactly that; when it fails, its own messages stay on the screen.
    echo "Installing playwright-core for the browser tests (npm ci in tests/pages, node $(node --version))"
    if ! (cd tests/pages && npm ci --no-audit --no-fund --loglevel=warn); then
      echo "scripts/test.sh: npm could not install playwright-core in tests/pages with node $(node --version) (see npm's messages above)" >&2
      return 1
    fi
  fi
}
package_check() {
  packaging/check-package.sh "$(scripts/package.sh build | tail -n 1)"
}

phase "install" install
phase "normal build" scripts/build.sh normal -DZEMLO_BENCH=ON
phase "normal tests" bash -c 'cd build && ctest --output-on-failure -j "$1"' _ "$jobs"
phase "odr build" scripts/build.sh odr
phase "package check" package_check
phase "fuzz build" scripts/build.sh fuzz
phase "fuzz run" scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
phase "sanitize build" scripts/build.sh sanitize
phase "sanitize tests" bash -c 'cd build-sanitize && ctest --output-on-failure -j "$1"' _ "$jobs"
