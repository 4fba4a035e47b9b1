#!/usr/bin/env bash
# Installs the release package with apt, loads the INSTALLED plug-ins in the host test (and the
# CLAP in qtractor's scanner), then removes the package and checks that nothing is left.
# Usage: test_deb.sh BUILD_DIR HOST_TEST_BINARY
#
# Installing touches the system, so this runs only as root or with passwordless sudo, and never
# over a copy of the package that was installed before (that one is not ours to remove). It
# skips (exit 77) in those cases, when the packages were not built (make package), or when
# LUMOR_PACKAGE_TEST=0.
set -uo pipefail

build=$(cd "$1" && pwd)
host_test=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[ "${LUMOR_PACKAGE_TEST:-1}" != 0 ] || skip "LUMOR_PACKAGE_TEST=0"

version=$(sed -n 's/^project(TheLumor VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb="$build/package/the-lumor_${version}_amd64.deb"
tarball="$build/package/the-lumor-$version-linux-x86_64.tar.gz"
[ -f "$deb" ] && [ -f "$tarball" ] || skip "no packages in $build/package (run make package)"

if [ "$(id -u)" = 0 ]; then
    as_root=()
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
else
    skip "installing a package needs root or passwordless sudo"
fi

is_installed() { [[ $(dpkg-query -W -f='${Status}' the-lumor 2>/dev/null) == *"ok installed" ]]; }
is_installed && skip "the-lumor is already installed on this machine; not replacing it"

apt() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"
}

#------------------------------------------------------------------------------
echo "== the archive"
listing=$(tar -tzf "$tarball") || fail "cannot read $tarball"
top="the-lumor-$version-linux-x86_64"
entries=("THE LUMOR.vst3/Contents/x86_64-linux/THE LUMOR.so" "THE LUMOR.lv2/manifest.ttl" "THE LUMOR.lv2/libTHE LUMOR.so"
         "THE LUMOR.clap" the-lumor INSTALL.txt licenses/LICENSE licenses/JUCE-LICENSE.md)
# CLAP's licence comes with the headers the build used (Debian's fallback headers have none).
clap_headers=$(sed -n 's/^LUMOR_CLAP_INCLUDE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$clap_headers/clap/LICENSE" ] && entries+=(licenses/CLAP-LICENSE.txt)
for entry in "${entries[@]}"; do
    grep -qxF "$top/$entry" <<<"$listing" || fail "$entry missing from the archive"
done
echo "ok"

#------------------------------------------------------------------------------
echo "== install $deb"
installed_by_us=0
cleanup() {
    if [ "$installed_by_us" = 1 ] && is_installed; then
        apt remove the-lumor >/dev/null 2>&1 || true
    fi
    [ -n "${home:-}" ] && rm -rf "$home"
}
trap cleanup EXIT

installed_by_us=1
apt install --no-install-recommends "$deb" >/dev/null || fail "apt-get install"
is_installed || fail "the-lumor is not installed after apt-get install"

installed=(/usr/lib/vst3/"THE LUMOR.vst3" /usr/lib/lv2/"THE LUMOR.lv2" /usr/lib/clap/"THE LUMOR.clap" /usr/bin/the-lumor
           /usr/share/doc/the-lumor/copyright)
for path in "${installed[@]}"; do
    [ -e "$path" ] || fail "$path was not installed"
done
for elf in /usr/lib/vst3/"THE LUMOR.vst3/Contents/x86_64-linux/THE LUMOR.so" /usr/lib/lv2/"THE LUMOR.lv2/libTHE LUMOR.so" \
           /usr/lib/clap/"THE LUMOR.clap" /usr/bin/the-lumor; do
    missing=$(ldd "$elf" | grep 'not found')
    [ -z "$missing" ] || fail "$elf: $missing"
    [[ $(readelf -S "$elf") != *.symtab* ]] || fail "$elf is not stripped"
done
# The libraries JUCE opens at run time came with the package's dependencies.
libraries=$(ldconfig -p)
for lib in libwebkit2gtk-4.1.so.0 libgtk-3.so.0 libX11.so.6; do
    grep -qF "$lib" <<<"$libraries" || fail "$lib not present after installing"
done
echo "ok"

#------------------------------------------------------------------------------
echo "== the installed plug-ins in the host test"
home=$(mktemp -d)
HOME=$home bash "$root/tests/with-xvfb.sh" "$host_test" /usr/lib/vst3/"THE LUMOR.vst3" /usr/lib/lv2/"THE LUMOR.lv2" \
    || fail "the host test failed on the installed plug-ins"
# The stripped CLAP as installed: it still loads and shows its ports and parameters.
bash "$root/tests/thirdparty/qtractor-scan.sh" /usr/lib/clap/"THE LUMOR.clap" "$home/qtractor-scan"
case $? in
    0) ;;
    77) echo "(the installed CLAP not scanned: qtractor is not installed)" ;;
    *) fail "qtractor's scanner did not list the installed CLAP as built" ;;
esac

#------------------------------------------------------------------------------
echo "== remove"
apt remove the-lumor >/dev/null || fail "apt-get remove"
is_installed && fail "the-lumor is still installed after apt-get remove"
for path in "${installed[@]}" /usr/share/doc/the-lumor; do
    [ ! -e "$path" ] || fail "$path is left after removing the package"
done
echo "ok"
