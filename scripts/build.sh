#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [normal|program|sanitize|fuzz|odr] [cmake options...]   (default: normal)
# Build folders: build/ (normal: everything but the benchmarks; program: only
# zemloclient and what it runs, no tests), build-sanitize/, build-fuzz/,
# build-odr/ (the programs linked with link-time optimisation, which fails on
# a class or struct defined twice under one name).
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
  odr)      dir=build-odr;      args=(-DZEMLO_ODR_CHECK=ON -DZEMLO_TESTS=OFF -DZEMLO_BENCH=OFF)
            targets=(--target zemloclient zemlo_pictures brax zemlo_resultgen) ;;
  *) echo "usage: $0 [normal|program|sanitize|fuzz|odr] [cmake options...]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
# The fuzz and odr builds need only their targets and what those link.
cmake --build "$dir" "${targets[@]}"
