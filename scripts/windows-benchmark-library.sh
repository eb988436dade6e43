#!/usr/bin/env bash
# Builds Google Benchmark for MinGW-w64, statically, from Debian's own source
# package, into a prefix of its own (the engine benchmark's Windows build,
# ./bench.sh --windows, links it). A prefix that is complete is reused.
# Usage: scripts/windows-benchmark-library.sh [PREFIX]   (default build/windows-benchmark/prefix)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

prefix=$(realpath -m "${1:-build/windows-benchmark/prefix}")
work=$(dirname "$prefix")
stamp="$prefix/.complete"
[ -f "$stamp" ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# The source package, with the machine's own apt client and its configured
# archives, through a temporary list of source entries: the machine's apt
# configuration stays as it is.
sources="$work/sources"
mkdir -p "$sources" "$prefix"
if ! compgen -G "$sources/benchmark_*.orig.tar.*" >/dev/null; then
    list=$(mktemp --suffix=.sources)
    system=/etc/apt/sources.list.d/debian.sources
    if [ -f "$system" ]; then
        sed -e 's/^Types:.*/Types: deb-src/' "$system" >"$list"
    else
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list >"$list"
    fi
    chmod a+r "$list"
    options=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)
    $sudo apt-get update "${options[@]}" >/dev/null
    (cd "$sources" && $sudo apt-get source --download-only --tar-only "${options[@]}" benchmark)
    rm -f "$list"
fi

source_dir="$work/src/benchmark"
rm -rf "$source_dir"
mkdir -p "$source_dir"
tar -xf "$(compgen -G "$sources/benchmark_*.orig.tar.*" | head -n 1)" -C "$source_dir" --strip-components=1
cmake -S "$source_dir" -B "$source_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" -DVORLA_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$source_dir/build"
cmake --install "$source_dir/build" >/dev/null
touch "$stamp"
