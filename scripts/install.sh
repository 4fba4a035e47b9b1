#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles, and the CLAP when the build has one, into the user's
# plug-in folders.
set -euo pipefail
build=${1:-build}
artefacts="$build/TheLumor_artefacts/Release"

install_bundle() {
    local src=$1 dest_dir=$2
    local name
    name=$(basename "$src")
    mkdir -p "$dest_dir"
    rm -rf "${dest_dir:?}/$name"
    cp -R "$src" "$dest_dir/"
    echo "  $dest_dir/$name"
}

echo "Installed THE LUMOR:"
install_bundle "$artefacts/VST3/THE LUMOR.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/THE LUMOR.lv2" "$HOME/.lv2"
if [ -f "$artefacts/CLAP/THE LUMOR.clap" ]; then
    install_bundle "$artefacts/CLAP/THE LUMOR.clap" "$HOME/.clap"
fi
echo "Standalone app: $artefacts/Standalone/THE LUMOR"
