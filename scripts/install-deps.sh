#!/usr/bin/env bash
# Installs the Debian packages zemloclient needs on a fresh Debian 12 machine.
#   scripts/install-deps.sh [program|all]
#     program  what building and running the program needs (scripts/demo.sh)
#     all      that, and everything the tests, benchmarks, browser tests and
#              the package check need (scripts/test.sh; the default)
# Idempotent: packages already present are left alone, and nothing is done
# when all of them are there. Says how much it is about to install first.
set -euo pipefail
set_name=${1:-all}

program=(
  # build tools
  build-essential cmake ninja-build pkg-config
  # libraries zemloclient links
  zlib1g-dev libdeflate-dev libsqlite3-dev libwxgtk3.2-dev libelf-dev libdw-dev libzydis-dev libpng-dev
  # the collector: Valgrind's headers, static core libraries and launcher,
  # and the 32-bit toolchain for the 32-bit tool and runtime library
  valgrind gcc-multilib
  # the man page, zemloclient(1), from its plain markup
  scdoc
)
everything=(
  "${program[@]}"
  clang clang-format libclang-rt-14-dev g++-multilib
  # llvm-symbolizer: sanitizer stacks with names, and what each fuzzer covers
  llvm
  # tests and benchmarks (Open MPI: the collector's test of MPI ranks;
  # nlohmann-json3-dev: the tests read top's JSON back)
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 nlohmann-json3-dev
  binutils elfutils hyperfine time util-linux
  # the collector benchmark's programs nobody here wrote
  gzip bzip2 xz-utils pigz
  openmpi-bin libopenmpi-dev
  # the Debian package check
  lintian dpkg-dev
  # browser tests of the report pages
  chromium
)
case "$set_name" in
  program) packages=("${program[@]}") ;;
  all)
    packages=("${everything[@]}")
    # Node.js may come from elsewhere with its own npm; Debian's is only a fallback.
    command -v node >/dev/null 2>&1 || packages+=(nodejs)
    command -v npm >/dev/null 2>&1 || packages+=(npm)
    ;;
  *) echo "usage: $0 [program|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
export DEBIAN_FRONTEND=noninteractive
echo "Updating the package lists..."
$sudo apt-get update -qq
# apt's own reckoning of what the install brings, before it starts.
plan=$(LC_ALL=C apt-get install --no-install-recommends --assume-no "${missing[@]}" 2>/dev/null || true)
count=$(sed -n 's/^\([0-9]*\) upgraded, \([0-9]*\) newly installed.*/\2/p' <<<"$plan")
sizes=$(sed -n 's/^Need to get \([^ ]* [kMG]*B\).*/\1 to download/p; s/^After this operation, \([^ ]* [kMG]*B\) of additional disk space.*/\1 on disk/p' <<<"$plan" | paste -sd, - | sed 's/,/, /')
echo "Installing ${count:-the} Debian packages (${sizes:-size unknown}) for: ${missing[*]}"
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Installed."
