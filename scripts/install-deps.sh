#!/usr/bin/env bash
# Installs everything zemloclient needs to build, test and benchmark on a
# fresh Debian 12 machine. Idempotent: packages already present are left
# alone, and nothing is done when all of them are there.
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config clang clang-format
  libclang-rt-14-dev gcc-multilib g++-multilib
  # llvm-symbolizer: sanitizer stacks with names, and what each fuzzer covers
  llvm
  # libraries zemloclient links
  zlib1g-dev libsqlite3-dev libwxgtk3.2-dev libelf-dev libdw-dev libzydis-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev sqlite3
  binutils elfutils hyperfine time
  # browser tests of the report pages
  chromium
)
# Node.js may come from elsewhere with its own npm; Debian's is only a fallback.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
