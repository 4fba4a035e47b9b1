#!/usr/bin/env bash
# Builds the release packages from a Release build: a versioned .tar.gz and a Debian package.
# Usage: scripts/package.sh [BUILD_DIR [OUT_DIR]]   (defaults: build, BUILD_DIR/package)
#
# Both come out byte for byte the same from the same build: every mtime is SOURCE_DATE_EPOCH
# (the last commit's time unless set), owners are root, and entries are sorted.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/package}
artefacts="$build/TheLumor_artefacts/Release"

version=$(sed -n 's/^project(TheLumor VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "package: no project VERSION in CMakeLists.txt" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
maker_host=$(cache_value LUMOR_MAKER_HOST)
maker_host=${maker_host:-vantor.audio}
juce_dir=$(cache_value JUCE_DIR)
clap_dir=$(cache_value LUMOR_CLAP_INCLUDE_DIR)

vst3="$artefacts/VST3/THE LUMOR.vst3"
lv2="$artefacts/LV2/THE LUMOR.lv2"
standalone="$artefacts/Standalone/THE LUMOR"
clap="$artefacts/CLAP/THE LUMOR.clap"
for f in "$vst3" "$lv2" "$clap" "$standalone"; do
    [ -e "$f" ] || { echo "package: $f is missing; build first (make build)" >&2; exit 1; }
done

# The machine the build is for, from the VST3 bundle's binary folder: x86-64 (make build) or
# aarch64 (make build-arm64, a cross build, stripped with the cross binutils).
machine=$(cd "$vst3/Contents" && ls -d *-linux 2>/dev/null | sed -n 's/-linux$//p' | head -n1)
case $machine in
    x86_64) deb_arch=amd64 machine_name=x86-64 tools_prefix="" ;;
    aarch64) deb_arch=arm64 machine_name=arm64 tools_prefix=aarch64-linux-gnu- ;;
    *) echo "package: no x86_64-linux or aarch64-linux folder in $vst3/Contents" >&2; exit 1 ;;
esac

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1767225600)
fi
export SOURCE_DATE_EPOCH
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Release copies without symbols, the way Debian strips: shared objects keep only what the
# dynamic linker needs.
strip_elf() {
    case $1 in
        *.so | *.clap) "${tools_prefix}strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$1" ;;
        *) "${tools_prefix}strip" --remove-section=.comment --remove-section=.note "$1" ;;
    esac
}

# Copies the four products into a tree: VST3_DIR LV2_DIR CLAP_DIR STANDALONE_PATH.
stage_products() {
    mkdir -p "$1" "$2" "$3" "$(dirname "$4")"
    cp -R "$vst3" "$1/"
    cp -R "$lv2" "$2/"
    cp "$clap" "$3/"
    cp "$standalone" "$4"
    while IFS= read -r -d '' so; do strip_elf "$so"; done \
        < <(find "$1/THE LUMOR.vst3" "$2/THE LUMOR.lv2" -type f -name '*.so' -print0)
    strip_elf "$3/THE LUMOR.clap"
    strip_elf "$4"
}

# Regular permissions and one fixed time on everything under a folder.
normalise_tree() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod 0644 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

licence_files() {
    local dest=$1
    mkdir -p "$dest"
    cp "$root/LICENSE" "$dest/LICENSE"
    if [ -n "$juce_dir" ] && [ -f "$juce_dir/LICENSE.md" ]; then
        cp "$juce_dir/LICENSE.md" "$dest/JUCE-LICENSE.md"
    fi
    if [ -n "$juce_dir" ] && [ -f "$juce_dir/modules/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt" ]; then
        cp "$juce_dir/modules/juce_audio_processors/format_types/VST3_SDK/LICENSE.txt" "$dest/VST3_SDK-LICENSE.txt"
    fi
    if [ -n "$clap_dir" ] && [ -f "$clap_dir/clap/LICENSE" ]; then
        cp "$clap_dir/clap/LICENSE" "$dest/CLAP-LICENSE.txt"
    fi
    if [ -f "$root/webui/fonts/LICENSE-Inter.txt" ]; then
        cp "$root/webui/fonts/LICENSE-Inter.txt" "$dest/LICENSE-Inter.txt"
    fi
}

fill_in() {
    sed -e "s|@VERSION@|$version|g" -e "s|@HOMEPAGE@|https://www.$maker_host/|g" \
        -e "s|@ARCH@|$deb_arch|g" -e "s|@MACHINE@|$machine_name|g" "$1"
}

#------------------------------------------------------------------------------
# The archive: one top folder named like the archive.
name="the-lumor-$version-linux-$machine"
tree="$work/$name"
stage_products "$tree" "$tree" "$tree" "$tree/the-lumor"
licence_files "$tree/licenses"
fill_in "$root/packaging/INSTALL.txt" > "$tree/INSTALL.txt"
normalise_tree "$tree"
chmod 0755 "$tree/the-lumor"

tarball="$out/$name.tar.gz"
tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime \
    -cf - "$name" | gzip -9n > "$tarball"

#------------------------------------------------------------------------------
# The Debian package.
deb_root="$work/deb"
stage_products "$deb_root/usr/lib/vst3" "$deb_root/usr/lib/lv2" "$deb_root/usr/lib/clap" "$deb_root/usr/bin/the-lumor"

doc="$deb_root/usr/share/doc/the-lumor"
mkdir -p "$doc"
# The machine-readable copyright file, with the licence texts as stand-alone paragraphs.
indent() { sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' "$1"; }
licence_files "$work/licences"
{
    fill_in "$root/packaging/copyright.in"
    if [ -f "$work/licences/CLAP-LICENSE.txt" ]; then
        printf '\nFiles: clap/*\nComment: the CLAP C headers, compiled into THE LUMOR.clap\nCopyright: %s\nLicense: Expat\n' \
            "$(sed -n 's/^Copyright ([cC]) *//p' "$work/licences/CLAP-LICENSE.txt" | head -n1)"
    fi
    if [ -f "$work/licences/LICENSE-Inter.txt" ]; then
        printf '\nFiles: webui/fonts/*\nCopyright: The Inter Project Authors\nLicense: OFL-1.1\n'
    fi
    printf '\nLicense: AGPL-3\n'
    indent "$work/licences/LICENSE"
    if [ -f "$work/licences/JUCE-LICENSE.md" ]; then
        printf ' .\n JUCE:\n .\n'
        indent "$work/licences/JUCE-LICENSE.md"
    fi
    if [ -f "$work/licences/CLAP-LICENSE.txt" ]; then
        printf '\nLicense: Expat\n'
        indent "$work/licences/CLAP-LICENSE.txt"
    fi
    if [ -f "$work/licences/LICENSE-Inter.txt" ]; then
        printf '\nLicense: OFL-1.1\n'
        indent "$work/licences/LICENSE-Inter.txt"
    fi
} > "$doc/copyright"

# Runtime dependencies: what the binaries link, found by dpkg-shlibdeps, and what JUCE opens
# with dlopen at run time, which no tool can see (X11, GTK, WebKitGTK for the editor).
dlopened="libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, libgtk-3-0, libwebkit2gtk-4.1-0"
linked=""
if command -v dpkg-shlibdeps >/dev/null; then
    shlib_dir="$work/shlibdeps"
    mkdir -p "$shlib_dir/debian"
    printf 'Source: the-lumor\n\nPackage: the-lumor\nArchitecture: %s\n' "$deb_arch" > "$shlib_dir/debian/control"
    mapfile -d '' elves < <(find "$deb_root" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/usr/bin/*' \) -print0 | sort -z)
    # For arm64 it looks the libraries up among the installed :arm64 packages.
    linked=$(cd "$shlib_dir" && DEB_HOST_ARCH=$deb_arch dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null |
        sed -n 's/^shlibs:Depends=//p') || linked=""
fi
if [ -z "$linked" ]; then
    # What Debian 12's packages give when dpkg-shlibdeps is not available.
    linked="libasound2 (>= 1.0.16), libc6 (>= 2.35), libfftw3-single3 (>= 3.3.5), libfontconfig1 (>= 2.12.6), libfreetype6 (>= 2.8), libgcc-s1 (>= 4.0), libhwy1 (>= 1.0.3), libjpeg62-turbo (>= 1.3.1), libpng16-16 (>= 1.6.2-1), libstdc++6 (>= 12), zlib1g (>= 1:1.1.4)"
fi
depends="$linked, $dlopened"

normalise_tree "$deb_root"
chmod 0755 "$deb_root/usr/bin/the-lumor"

mkdir -p "$deb_root/DEBIAN"
installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$deb_root" | cut -f1)
fill_in "$root/packaging/control.in" \
    | sed -e "s|@MAINTAINER@|Vantor <packages@$maker_host>|" -e "s|@INSTALLED_SIZE@|$installed_size|" \
          -e "s|@DEPENDS@|$depends|" > "$deb_root/DEBIAN/control"
chmod 0644 "$deb_root/DEBIAN/control"
touch -h -d "@$SOURCE_DATE_EPOCH" "$deb_root/DEBIAN" "$deb_root/DEBIAN/control"

deb="$out/the-lumor_${version}_${deb_arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null

echo "Packages of THE LUMOR $version:"
echo "  $tarball"
echo "  $deb"
echo "  Depends: $depends"
