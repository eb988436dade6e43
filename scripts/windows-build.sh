#!/usr/bin/env bash
# Cross-builds the Windows modules (64-bit, MinGW-w64) in Release into
# build/windows and copies them into build/windows-modules: vorla.vst3 (the
# bundle) and vorla.clap, and beside them one archive for Windows users with
# both modules, the licences and where the modules go. The libraries they link
# are built once into build/windows-libraries (scripts/windows-libraries.sh).
# Usage: scripts/windows-build.sh [TARGET...]   (default: the modules and the
# host tools; "all" adds the unit tests that run under Wine)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh build windows

prefix="$PWD/build/windows-libraries/prefix"
scripts/windows-libraries.sh "$prefix"

build=build/windows
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -DVORLA_WINDOWS_PREFIX="$prefix" \
    -DVORLA_BUILD_BENCHMARKS=OFF >/dev/null

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(vorla_modules clap-host editor-host)
cmake --build "$build" --target "${targets[@]}"

artefacts="$build/vorla_artefacts/Release"
out=build/windows-modules
rm -rf "$out"
mkdir -p "$out"
cp -r "$artefacts/VST3/vorla.vst3" "$artefacts/CLAP/vorla.clap" "$out/"
# What is shipped carries no symbols and no debug sections (those of the
# static libraries): about 8 of each module's 18 MB. The build tree keeps
# them, for debugging and for the tests.
x86_64-w64-mingw32-strip --strip-all "$out/vorla.vst3/Contents/x86_64-win/vorla.vst3" "$out/vorla.clap"

# The archive: the modules as they are, the texts with Windows line ends.
version=$(sed -n 's/^project(vorla VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive="$PWD/$out/vorla-$version-windows.zip"
texts=$(mktemp -d)
trap 'rm -rf "$texts"' EXIT
cp LICENSE "$texts/LICENSE.txt"
cp resources/OFL.txt resources/windows/INSTALL.txt "$texts/"
(cd "$out" && zip -q -r -X "$archive" vorla.vst3 vorla.clap)
(cd "$texts" && zip -q -l -X "$archive" INSTALL.txt LICENSE.txt OFL.txt)
echo "Windows modules in $out: vorla.vst3, vorla.clap, and both in $(basename "$archive") ($(($(stat -c %s "$archive") / 1000)) kB)"
