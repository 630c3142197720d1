#!/usr/bin/env bash
# Checks a built Debian package: lintian finds no error, the contents are the
# fixed layout and nothing else, and the program runs from the unpacked
# package through its /usr/bin link.   packaging/check-package.sh <deb>
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
fail() { echo "package check: $*" >&2; exit 1; }

# lintian exits non-zero on errors; warnings are shown, not fatal.
lintian --fail-on error "$deb"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }')
for expected in \
  "./usr/bin/zemloclient -> ../lib/zemloclient/bin/zemloclient" \
  ./usr/lib/zemloclient/bin/zemloclient \
  ./usr/lib/zemloclient/lib32/ \
  ./usr/lib/zemloclient/lib64/ \
  ./usr/lib/zemloclient/resource/zemlo_html_template/index.html \
  ./usr/share/man/man1/zemloclient.1.gz \
  ./usr/share/bash-completion/completions/zemloclient \
  ./usr/share/doc/zemloclient/copyright \
  ./usr/share/doc/zemloclient/changelog.gz; do
  grep -qxF -- "$expected" <<<"$contents" || fail "missing $expected"
done
if [ -f collector/CMakeLists.txt ]; then
  for expected in ./usr/lib/zemloclient/bin/brax ./usr/lib/zemloclient/lib64/zemlo-amd64-linux \
    ./usr/lib/zemloclient/lib64/zemloobj-amd64-linux \
    ./usr/lib/zemloclient/lib64/vgpreload_zemloobj-amd64-linux.so \
    ./usr/lib/zemloclient/lib64/runtime/libqelnotify.so ./usr/include/zemlo/annotate.h; do
    grep -qxF -- "$expected" <<<"$contents" || fail "missing $expected"
  done
  dpkg-deb -f "$deb" Depends | grep -qw valgrind || fail "valgrind is not among the dependencies"
fi
# Nothing outside the private tree but the link and Debian's own places.
stray=$(grep -vE '^\./(usr/|usr/bin/(zemloclient.*)?|usr/include/|usr/include/zemlo/(annotate\.h)?|usr/lib/|usr/lib/zemloclient/.*|usr/share/|usr/share/(man|man/man1|bash-completion|bash-completion/completions|doc|lintian|lintian/overrides)/|usr/share/man/man1/zemloclient\.1\.gz|usr/share/bash-completion/completions/zemloclient|usr/share/doc/zemloclient/.*|usr/share/lintian/overrides/zemloclient)$' <<<"$contents" || true)
[ -z "$stray" ] || fail "unexpected files: $stray"

# The unpacked program finds its template through the link.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/zemloclient" summary samples/sample.zres >/dev/null
"$work/root/usr/bin/zemloclient" html samples/sample.zres "$work/report" 2>/dev/null
[ -f "$work/report/index.html" ] && [ -f "$work/report/js/data.js" ] || fail "the unpacked program wrote no report pages"
echo "package check passed: $(basename "$deb")"
