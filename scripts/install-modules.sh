#!/usr/bin/env bash
# Installs the Linux modules of a build for this user: vorla.vst3 into ~/.vst3
# and vorla.clap into ~/.clap, without their symbol tables (about a quarter of
# each module). The build tree keeps them, for debugging and for the tests.
# Usage: scripts/install-modules.sh ARTEFACTS   (the build's vorla_artefacts/CONFIG)
set -euo pipefail
artefacts=$1

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/vorla.vst3"
cp -r "$artefacts/VST3/vorla.vst3" "$HOME/.vst3/"
strip --strip-all "$HOME/.vst3/vorla.vst3/Contents/"*-linux/vorla.so
echo "Installed $HOME/.vst3/vorla.vst3"

if [ -e "$artefacts/CLAP/vorla.clap" ]; then
    mkdir -p "$HOME/.clap"
    rm -rf "$HOME/.clap/vorla.clap"
    cp "$artefacts/CLAP/vorla.clap" "$HOME/.clap/"
    strip --strip-all "$HOME/.clap/vorla.clap"
    echo "Installed $HOME/.clap/vorla.clap"
fi
