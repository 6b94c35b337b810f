#!/usr/bin/env bash
# tests/install/package_test.sh BUILD_DIR
# Makes the Debian package of the build and has lintian check it: no error,
# the programs stripped, the copyright file and the changelog in place.
# Exit 77: skipped (no lintian or dpkg-deb here).
set -euo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null && command -v dpkg-deb >/dev/null || { echo "SKIP: no lintian" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumbrel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/lumbrel_*.deb)

contents=$(dpkg-deb -c "$deb")
for f in ./usr/share/doc/lumbrel/copyright ./usr/share/doc/lumbrel/changelog.gz \
  ./usr/bin/Lumbrel ./usr/bin/Lumbrelset ./usr/bin/lumbrel-cli ./usr/libexec/lumbrel/lumbrel-thumbnailer; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
mkdir "$work/x" && dpkg-deb -x "$deb" "$work/x"
for exe in "$work"/x/usr/bin/* "$work"/x/usr/libexec/lumbrel/*; do
  file "$exe" | grep -q 'not stripped' && fail "$(basename "$exe") is not stripped"
done

# Errors fail the test; warnings and notes are shown.
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -q '^E:' "$work/lintian.log" || fail "lintian reports errors"
echo "package test passed"
