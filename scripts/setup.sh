#!/usr/bin/env bash
# One-time (and safe to repeat) machine setup: Debian packages, JUCE 8 source, page dependencies.
#   scripts/setup.sh            everything
#   scripts/setup.sh --juce-dir print the JUCE tree's path (after fetching it if needed)
#   scripts/setup.sh --clap-dir print the folder that holds CLAP's clap/ headers (after fetching them if needed)
#   scripts/setup.sh --arm64    everything, plus the aarch64 cross toolchain, the :arm64 libraries and qemu
# LUMOR_CLAP_SOURCE=dpf takes CLAP's headers from the fallback package only (see fetch_clap).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JUCE_VERSION="8.0.6+ds-2"
JUCE_CACHE="${LUMOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/the-lumor}"
JUCE_TREE="$JUCE_CACHE/juce-${JUCE_VERSION}"
JUCE_SRC="$JUCE_CACHE/source-${JUCE_VERSION}"   # the downloaded .dsc and tarballs
# CLAP's C headers, as bookworm's lsp-plugins source package carries them; the fallback is the
# older subset in bookworm's dpf-source.
CLAP_PACKAGE="lsp-plugins" CLAP_PACKAGE_VERSION="1.2.5-1" CLAP_VERSION="1.1.6"
CLAP_TARBALL="lsp-plugins_1.2.5.orig.tar.gz"
CLAP_MEMBER="lsp-plugins/modules/lsp-3rd-party/include/clap"
CLAP_TREE="$JUCE_CACHE/clap-${CLAP_VERSION}"
CLAP_FALLBACK_PACKAGE="dpf-source" CLAP_FALLBACK_PACKAGE_VERSION="1.6+ds-2" CLAP_FALLBACK_VERSION="1.1.1"
CLAP_FALLBACK_TREE="$JUCE_CACHE/clap-${CLAP_FALLBACK_VERSION}-dpf"

log() { echo "[setup] $*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

PACKAGES=(
    build-essential g++ cmake ninja-build ccache pkg-config dpkg-dev
    git ca-certificates curl
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev
    libfreetype-dev libfontconfig1-dev libjpeg-dev libpng-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
    libgl-dev libglu1-mesa-dev mesa-common-dev
    libgtest-dev libgmock-dev
    clang-14 libclang-rt-14-dev
    libfftw3-dev libhwy-dev
    xvfb xauth x11-utils x11-apps imagemagick zip unzip
    chromium
    jalv jackd2 ardour sox qtractor
    lv2-dev sordi lilv-utils
)

install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
    if [ ${#missing[@]} -eq 0 ]; then
        log "Debian packages: all present"
        return
    fi
    log "installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # JACK's question about realtime priority: the tests run it on its dummy backend only.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | as_root debconf-set-selections
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The aarch64 cross build (make build-arm64) and its emulated tests (make test-arm64). The web
# view's -dev packages are not among them: in Debian 12, libwebkit2gtk-4.1-dev:arm64 and
# libsoup-3.0-dev:arm64 depend on an arm64 Python, which can't be installed beside the amd64 one. JUCE only
# takes their headers (it links neither), and those are the same for every architecture, so the
# cross build uses the ones the amd64 packages above installed (cmake/aarch64-linux-gnu.cmake).
ARM64_PACKAGES=(
    crossbuild-essential-arm64 qemu-user-static
    libgtk-3-dev:arm64 libasound2-dev:arm64 libjack-jackd2-dev:arm64
    libfreetype-dev:arm64 libfontconfig1-dev:arm64 zlib1g-dev:arm64
    libx11-dev:arm64 libxext-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64
    libxcomposite-dev:arm64 libxrender-dev:arm64
    libfftw3-dev:arm64 libhwy-dev:arm64
    libgtest-dev:arm64 libgmock-dev:arm64
)

# Multiarch installs never remove anything: a package that is not Multi-Arch: same in both
# architectures would make apt take the amd64 one away, which the main build needs. The plan is
# checked first, and apt is told not to remove anything either way.
install_arm64_packages() {
    local missing=() p
    for p in "${ARM64_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        log "arm64 packages: all present"
        return
    fi
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        log "adding the arm64 architecture to dpkg"
        as_root dpkg --add-architecture arm64
    fi
    log "installing for arm64: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    local plan
    plan=$(as_root env DEBIAN_FRONTEND=noninteractive apt-get install -s -q --no-remove --no-install-recommends "${missing[@]}" 2>&1) || {
        echo "$plan" >&2
        echo "setup: apt cannot install the arm64 packages alongside the amd64 ones (see above)" >&2
        exit 1
    }
    if echo "$plan" | grep -q '^Remv '; then
        echo "$plan" | grep '^Remv ' >&2
        echo "setup: installing the arm64 packages would remove the packages above; nothing was changed" >&2
        exit 1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove --no-install-recommends "${missing[@]}"
}

# The machine's own Debian mirror, read from its apt configuration (never hard-coded here).
debian_mirror() {
    local uri=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        uri=$(awk '
            /^[[:space:]]*$/ { if (uris != "" && suites ~ /(^| )(bookworm|stable|trixie)( |$)/ && types ~ /deb/) { print uris; exit } uris=""; suites=""; types=""; next }
            /^Types:/  { sub(/^Types:[[:space:]]*/, "");  types=$0 }
            /^URIs:/   { sub(/^URIs:[[:space:]]*/, "");   uris=$1 }
            /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites=$0 }
            END { if (uris != "" && suites ~ /(^| )(bookworm|stable|trixie)( |$)/) print uris }
        ' /etc/apt/sources.list.d/*.sources | head -n1)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 ~ /^deb(-src)?$/ && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)
    fi
    echo "$uri"
}

# Fingerprint of our JUCE patches (names and contents): the tree is rebuilt whenever it changes.
patches_hash() {
    local p
    shopt -s nullglob
    for p in "$here"/patches/juce/*.patch; do
        echo "== $(basename "$p")"
        cat "$p"
    done | sha256sum | cut -d' ' -f1
    shopt -u nullglob
}

# True when the downloaded source package is complete: the .dsc and every file it lists, checksums matching.
source_package_complete() {
    local dsc
    dsc=$(ls "$JUCE_SRC"/juce_*.dsc 2>/dev/null | head -n1)
    [ -n "$dsc" ] || return 1
    local listed
    listed=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc")
    [ -n "$listed" ] || return 1
    (cd "$JUCE_SRC" && echo "$listed" | sha256sum --check --quiet --strict >/dev/null 2>&1)
}

# A private apt configuration in WORK with one source line (TYPE SUITE, e.g. "deb-src trixie") on
# MIRROR; sets apt_opts. The system's apt configuration is left untouched.
private_apt() {
    local work=$1 mirror=$2 type=$3 suite=$4
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
    printf '%s [signed-by=%s] %s %s main\n' "$type" /usr/share/keyrings/debian-archive-keyring.gpg "$mirror" "$suite" \
        > "$work/sources.list"
    apt_opts=(-o "Dir::Etc::sourcelist=$work/sources.list" -o "Dir::Etc::sourceparts=-"
              -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Get::List-Cleanup=0"
              -o "APT::Sandbox::User=$(id -un)")  # apt's own user can't write into a private cache folder
}

download_source_package() {
    local mirror work apt_opts
    mirror=$(debian_mirror)
    if [ -z "$mirror" ]; then
        echo "setup: could not find a Debian mirror in /etc/apt; fetch JUCE 8 yourself and build with 'cmake -DJUCE_DIR=/path/to/JUCE'" >&2
        exit 1
    fi
    mkdir -p "$JUCE_CACHE"
    work=$(mktemp -d "$JUCE_CACHE/fetch.XXXXXX")
    mkdir -p "$work/src"
    private_apt "$work" "$mirror" deb-src trixie
    log "fetching JUCE $JUCE_VERSION source from the trixie suite of the configured Debian mirror"
    if ! apt-get "${apt_opts[@]}" update -q >&2 \
        || ! (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -q "juce=$JUCE_VERSION" >&2); then
        rm -rf "$work"
        echo "setup: could not download the JUCE $JUCE_VERSION source package from Debian's trixie suite." >&2
        echo "       Check the network and the apt mirror, or build with your own JUCE 8 checkout: cmake -DJUCE_DIR=/path/to/JUCE" >&2
        exit 1
    fi
    # Kept in the cache, so that a change to our patches re-extracts the tree without the network.
    rm -rf "$JUCE_SRC"
    mv "$work/src" "$JUCE_SRC"
    rm -rf "$work"
}

# The JUCE tree is ready when its marker holds the fingerprint of the current patches.
fetch_juce() {
    local want
    want="patches $(patches_hash)"
    if [ -f "$JUCE_TREE/.lumor-ready" ] && [ "$(cat "$JUCE_TREE/.lumor-ready")" = "$want" ]; then
        log "JUCE $JUCE_VERSION: cached at $JUCE_TREE"
        return
    fi
    [ -d "$JUCE_TREE" ] && log "JUCE patches changed since the tree was made: extracting it again"
    source_package_complete || download_source_package
    if ! source_package_complete; then
        echo "setup: the JUCE $JUCE_VERSION source package in $JUCE_SRC is incomplete or corrupt." >&2
        exit 1
    fi
    local work dsc
    work=$(mktemp -d "$JUCE_CACHE/extract.XXXXXX")
    dsc=$(ls "$JUCE_SRC"/juce_*.dsc | head -n1)
    if ! dpkg-source --no-check -x "$dsc" "$work/juce" >&2 || ! apply_juce_patches "$work/juce"; then
        rm -rf "$work"
        echo "setup: could not unpack and patch JUCE $JUCE_VERSION; the previous tree (if any) is left as it was." >&2
        exit 1
    fi
    echo "$want" > "$work/juce/.lumor-ready"
    rm -rf "$JUCE_TREE"
    mv "$work/juce" "$JUCE_TREE"
    rm -rf "$work"
    log "JUCE $JUCE_VERSION ready at $JUCE_TREE"
}

# Our own small fixes to the fetched JUCE tree (patches/juce/*.patch, in name order), applied to a
# freshly extracted tree; any patch that does not apply cleanly stops setup.
apply_juce_patches() {
    local tree=$1 p
    shopt -s nullglob
    for p in "$here"/patches/juce/*.patch; do
        log "patching JUCE: $(basename "$p")"
        if ! patch -d "$tree" -p1 --forward --batch --quiet < "$p" >&2; then
            shopt -u nullglob
            echo "setup: patches/juce/$(basename "$p") does not apply to JUCE $JUCE_VERSION" >&2
            return 1
        fi
    done
    shopt -u nullglob
}

# CLAP's C headers (MIT). Debian 12 has no package of them, but lsp-plugins' source package
# carries CLAP 1.1.6 among the headers it bundles. Only its .dsc and main tarball are fetched:
# apt-get source would also want the .debian.tar.xz, which some mirrors lack. apt tells their
# addresses and the .dsc's checksum from the signed Sources index; the .dsc gives the tarball's.
# Only the clap/ folder is kept; the tarball is deleted once the headers are extracted.
clap_tree_ready() { # TREE IDENTITY
    [ -f "$1/include/clap/clap.h" ] && [ -f "$1/.lumor-ready" ] && [ "$(cat "$1/.lumor-ready")" = "$2" ]
}

fetch_clap_headers() {
    local want="$CLAP_PACKAGE $CLAP_PACKAGE_VERSION"
    clap_tree_ready "$CLAP_TREE" "$want" && return 0
    local mirror work apt_opts uris
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || { log "CLAP: no Debian mirror in /etc/apt"; return 1; }
    mkdir -p "$JUCE_CACHE"
    work=$(mktemp -d "$JUCE_CACHE/clap-fetch.XXXXXX")
    private_apt "$work" "$mirror" deb-src bookworm
    log "fetching CLAP $CLAP_VERSION's headers from $CLAP_PACKAGE $CLAP_PACKAGE_VERSION's source in the bookworm suite of the configured Debian mirror"
    if ! apt-get "${apt_opts[@]}" update -q >&2 \
        || ! uris=$(apt-get "${apt_opts[@]}" --print-uris -qq source "$CLAP_PACKAGE=$CLAP_PACKAGE_VERSION" 2>/dev/null); then
        rm -rf "$work"
        log "CLAP: apt found no $CLAP_PACKAGE $CLAP_PACKAGE_VERSION source package"
        return 1
    fi
    # Each line: 'URI' FILE SIZE SHA256:HASH
    local dsc="${CLAP_PACKAGE}_${CLAP_PACKAGE_VERSION}.dsc" file uri hash
    for file in "$dsc" "$CLAP_TARBALL"; do
        uri=$(awk -v f="$file" '$2 == f { gsub(/\x27/, "", $1); print $1 }' <<<"$uris")
        if [ -z "$uri" ] || ! curl -fsS --retry 2 --connect-timeout 30 -o "$work/$file" "$uri"; then
            rm -rf "$work"
            log "CLAP: could not download $file"
            return 1
        fi
    done
    hash=$(awk -v f="$dsc" '$2 == f { sub(/^SHA256:/, "", $4); print $4 }' <<<"$uris")
    local tar_hash
    tar_hash=$(awk -v f="$CLAP_TARBALL" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 == f { print $1 }' "$work/$dsc")
    if [ -z "$hash" ] || [ -z "$tar_hash" ] \
        || ! (cd "$work" && printf '%s  %s\n%s  %s\n' "$hash" "$dsc" "$tar_hash" "$CLAP_TARBALL" | sha256sum --check --quiet --strict >&2); then
        rm -rf "$work"
        log "CLAP: $dsc or $CLAP_TARBALL does not match its checksum"
        return 1
    fi
    local depth
    depth=$(tr -cd / <<<"$CLAP_MEMBER" | wc -c)
    mkdir -p "$work/tree/include"
    if ! tar -xzf "$work/$CLAP_TARBALL" -C "$work/tree/include" --strip-components="$depth" "$CLAP_MEMBER" \
        || ! grep -q "CLAP_VERSION_REVISION ${CLAP_VERSION##*.}\$" "$work/tree/include/clap/version.h" 2>/dev/null \
        || [ ! -f "$work/tree/include/clap/clap.h" ]; then
        rm -rf "$work"
        log "CLAP: $CLAP_TARBALL does not hold CLAP $CLAP_VERSION under $CLAP_MEMBER"
        return 1
    fi
    echo "$want" > "$work/tree/.lumor-ready"
    rm -rf "$CLAP_TREE"
    mv "$work/tree" "$CLAP_TREE"
    rm -rf "$work"
    log "CLAP $CLAP_VERSION headers ready at $CLAP_TREE/include"
}

# The fallback: bookworm's dpf-source binary package, whose CLAP 1.1.1 subset lacks clap.h and
# several extensions (posix-fd-support, log, render, audio-ports-config, tail). apt-get download
# checks the package against the signed Packages index; it is unpacked here, not installed.
fetch_clap_fallback_headers() {
    local want="$CLAP_FALLBACK_PACKAGE $CLAP_FALLBACK_PACKAGE_VERSION"
    clap_tree_ready "$CLAP_FALLBACK_TREE" "$want" && return 0
    local mirror work apt_opts deb clap
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || { log "CLAP fallback: no Debian mirror in /etc/apt"; return 1; }
    mkdir -p "$JUCE_CACHE"
    work=$(mktemp -d "$JUCE_CACHE/clap-fetch.XXXXXX")
    private_apt "$work" "$mirror" deb bookworm
    log "fetching the CLAP $CLAP_FALLBACK_VERSION headers of $CLAP_FALLBACK_PACKAGE $CLAP_FALLBACK_PACKAGE_VERSION from the bookworm suite of the configured Debian mirror"
    if ! apt-get "${apt_opts[@]}" update -q >&2 \
        || ! (cd "$work" && apt-get "${apt_opts[@]}" download -q "$CLAP_FALLBACK_PACKAGE=$CLAP_FALLBACK_PACKAGE_VERSION" >&2); then
        rm -rf "$work"
        log "CLAP fallback: could not download $CLAP_FALLBACK_PACKAGE $CLAP_FALLBACK_PACKAGE_VERSION"
        return 1
    fi
    deb=$(find "$work" -maxdepth 1 -name "${CLAP_FALLBACK_PACKAGE}_*.deb" -print -quit)
    mkdir -p "$work/pkg" "$work/tree/include"
    clap=""
    if [ -n "$deb" ] && dpkg-deb -x "$deb" "$work/pkg"; then
        clap=$(find "$work/pkg" -path '*/clap/entry.h' -print -quit)
    fi
    if [ -z "$clap" ]; then
        rm -rf "$work"
        log "CLAP fallback: no clap/ headers in $CLAP_FALLBACK_PACKAGE"
        return 1
    fi
    cp -R "$(dirname "$clap")" "$work/tree/include/clap"
    write_clap_umbrella "$work/tree/include/clap"
    echo "$want" > "$work/tree/.lumor-ready"
    rm -rf "$CLAP_FALLBACK_TREE"
    mv "$work/tree" "$CLAP_FALLBACK_TREE"
    rm -rf "$work"
    log "CLAP $CLAP_FALLBACK_VERSION headers (fallback) ready at $CLAP_FALLBACK_TREE/include"
}

# clap/clap.h, which the fallback package leaves out: it includes every header the folder has.
write_clap_umbrella() {
    local dir=$1 h
    [ -f "$dir/clap.h" ] && return 0
    {
        echo "// Written by THE LUMOR's scripts/setup.sh: $CLAP_FALLBACK_PACKAGE ships CLAP's headers without clap.h."
        echo "#pragma once"
        (cd "$dir" && find . -maxdepth 2 -name '*.h' ! -name clap.h ! -path './private/*' | sed 's|^\./||' | LC_ALL=C sort) \
            | while IFS= read -r h; do echo "#include \"$h\""; done
    } > "$dir/clap.h"
}

# Sets CLAP_INCLUDE_DIR to the folder that holds clap/. LUMOR_CLAP_SOURCE=dpf takes the fallback
# alone; otherwise the fallback is used only when the CLAP 1.1.6 headers cannot be had.
fetch_clap() {
    case "${LUMOR_CLAP_SOURCE:-}" in
        "" | "$CLAP_PACKAGE")
            if fetch_clap_headers; then
                CLAP_INCLUDE_DIR="$CLAP_TREE/include"
                log "CLAP $CLAP_VERSION headers: $CLAP_INCLUDE_DIR"
                return
            fi
            if [ -n "${LUMOR_CLAP_SOURCE:-}" ]; then
                echo "setup: could not get CLAP $CLAP_VERSION's headers from $CLAP_PACKAGE $CLAP_PACKAGE_VERSION (LUMOR_CLAP_SOURCE=$CLAP_PACKAGE)." >&2
                exit 1
            fi
            log "CLAP $CLAP_VERSION headers not available: falling back to $CLAP_FALLBACK_PACKAGE's CLAP $CLAP_FALLBACK_VERSION subset"
            ;;
        dpf | "$CLAP_FALLBACK_PACKAGE") ;;
        *)
            echo "setup: LUMOR_CLAP_SOURCE must be $CLAP_PACKAGE or dpf, not '$LUMOR_CLAP_SOURCE'" >&2
            exit 1
            ;;
    esac
    if ! fetch_clap_fallback_headers; then
        echo "setup: could not get CLAP's C headers, neither from the $CLAP_PACKAGE $CLAP_PACKAGE_VERSION source package" >&2
        echo "       nor from $CLAP_FALLBACK_PACKAGE $CLAP_FALLBACK_PACKAGE_VERSION, in the bookworm suite of the apt mirror." >&2
        echo "       Check the network and the mirror, or build with your own: cmake -DLUMOR_CLAP_DIR=/folder/holding/clap" >&2
        exit 1
    fi
    CLAP_INCLUDE_DIR="$CLAP_FALLBACK_TREE/include"
    log "CLAP $CLAP_FALLBACK_VERSION headers (fallback, without posix-fd-support, log, render, audio-ports-config, tail): $CLAP_INCLUDE_DIR"
}

install_web_deps() {
    [ -f "$here/webui/package-lock.json" ] || return 0
    if [ -d "$here/webui/node_modules" ] && [ "$here/webui/node_modules/.package-lock.json" -nt "$here/webui/package-lock.json" ]; then
        log "page dependencies: present"
        return
    fi
    log "installing the page's npm dependencies"
    (cd "$here/webui" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >&2)
}

case "${1:-}" in
    --juce-dir)
        fetch_juce
        echo "$JUCE_TREE"
        ;;
    --clap-dir)
        fetch_clap
        echo "$CLAP_INCLUDE_DIR"
        ;;
    *)
        install_packages
        if [ "${1:-}" = --arm64 ]; then
            install_arm64_packages
        fi
        fetch_juce
        fetch_clap
        install_web_deps
        echo "$JUCE_TREE" > "$here/.juce-dir"
        echo "$CLAP_INCLUDE_DIR" > "$here/.clap-dir"
        log "done"
        ;;
esac
