#!/usr/bin/env bash
# Builds the Debian package zemloclient_<version>_amd64.deb with CPack.
#   scripts/package.sh [build folder]   (default: build-package, a release
#                                        build of the program alone)
# Prints the path of the package on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEMLO_TESTS=OFF -DZEMLO_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j "${JOBS:-$(nproc)}" >/dev/null
(cd "$dir" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
echo "$(pwd)/$dir/zemloclient_${version}_amd64.deb"
