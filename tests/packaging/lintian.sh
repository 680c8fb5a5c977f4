#!/usr/bin/env bash
# Builds the Debian package from the build folder with cpack and checks it: lintian without
# errors or warnings (the ones explained in the package's own override file count as
# explained), the menu entry with desktop-file-validate, the AppStream file with appstreamcli.
# Usage: lintian.sh BUILD_DIR OUT_DIR (OUT_DIR keeps the package and the reports).
set -uo pipefail

build=$1
out=$2

for tool in lintian desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is missing (scripts/install-deps installs it)"
        exit 77
    fi
done

rm -rf "$out"
mkdir -p "$out"
# Staged and written in OUT_DIR, so that nothing of the build folder changes.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
deb=$(ls "$out"/quorvane_*.deb)
echo "== $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

failed=0
echo "== the extended description is packaging/description.txt as it is"
dpkg-deb --field "$deb" Description | tail -n +2 | sed 's/^ //; s/^\.$//' >"$out/description.txt"
diff -u "$(dirname "$0")/../../packaging/description.txt" "$out/description.txt" ||
    { echo "FAIL: the package's description differs from packaging/description.txt"; failed=1; }
echo "== lintian"
# Info tags are shown too; errors and warnings fail.
lintian --display-info --show-overrides --fail-on error,warning "$deb" |
    tee "$out/lintian.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || { echo "FAIL: lintian found errors or warnings"; failed=1; }

tree="$out/tree"
dpkg-deb --extract "$deb" "$tree"
echo "== desktop-file-validate"
desktop-file-validate "$tree/usr/share/applications/quorvane.desktop" ||
    { echo "FAIL: desktop-file-validate"; failed=1; }
echo "== appstreamcli validate"
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml ||
    { echo "FAIL: appstreamcli validate"; failed=1; }

[ $failed -eq 0 ] && echo "PASS: the package passes lintian, desktop-file-validate and appstreamcli"
exit $failed
