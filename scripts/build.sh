#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [normal|program|sanitize|fuzz] [cmake options...]   (default: normal)
# Build folders: build/ (normal: everything but the benchmarks; program: only
# zemloclient and what it runs, no tests), build-sanitize/, build-fuzz/.
# Further words go to
# cmake, e.g. scripts/build.sh normal -DZEMLO_BENCH=ON. CMAKE_BUILD_PARALLEL_LEVEL
# limits the compile jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-normal}
shift || true
targets=()
case "$flavour" in
  normal)   dir=build;          args=(-DZEMLO_TESTS=ON) ;;
  program)  dir=build;          args=(-DZEMLO_TESTS=OFF -DZEMLO_BENCH=OFF) ;;
  sanitize) dir=build-sanitize; args=(-DZEMLO_SANITIZE=ON -DZEMLO_BENCH=OFF) ;;
  fuzz)     dir=build-fuzz;     args=(-DZEMLO_FUZZ=ON -DZEMLO_SANITIZE=ON -DZEMLO_TESTS=OFF -DZEMLO_BENCH=OFF
                                      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
            targets=(--target zemlo_fuzzers) ;;
  *) echo "usage: $0 [normal|program|sanitize|fuzz] [cmake options...]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
# The fuzz build needs only the fuzz targets and what they link.
cmake --build "$dir" "${targets[@]}"
