#!/usr/bin/env bash
# Builds the libraries that the Windows modules need and Debian does not ship
# for MinGW-w64 (libjpeg-turbo and libpng for the framework's image codecs,
# pixman and Cairo for the editor's painter), statically, from Debian's own
# source packages, into a prefix inside the build tree; and GoogleTest for the
# unit tests that run under Wine, from the sources Debian installs. A prefix
# that is complete is reused as it is.
# Usage: scripts/windows-libraries.sh [PREFIX]   (default build/windows-libraries/prefix)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

prefix=$(realpath -m "${1:-build/windows-libraries/prefix}")
work=$(dirname "$prefix")
packages=(libjpeg-turbo libpng1.6 pixman cairo)
stamp="$prefix/.complete"

if [ -f "$stamp" ]; then
    exit 0
fi

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
triple=x86_64-w64-mingw32
toolchain="$root/cmake/$triple.cmake"
sources="$work/sources"
mkdir -p "$sources" "$prefix"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi

# The source packages, with the machine's own apt client and its configured
# archives, through a temporary list of source entries: the machine's apt
# configuration stays as it is.
fetch() {
    local missing=()
    for package in "${packages[@]}"; do
        compgen -G "$sources/${package}_*.orig.tar.*" >/dev/null || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    local list
    list=$(mktemp --suffix=.sources)
    local system=/etc/apt/sources.list.d/debian.sources
    if [ -f "$system" ]; then
        sed -e 's/^Types:.*/Types: deb-src/' "$system" >"$list"
    else
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list >"$list"
    fi
    chmod a+r "$list"

    local options=(-o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0)
    echo "Fetching the sources of: ${missing[*]}"
    $sudo apt-get update "${options[@]}" >/dev/null
    (cd "$sources" && $sudo apt-get source --download-only --tar-only "${options[@]}" "${missing[@]}")
    rm -f "$list"
}

unpack() {
    local package=$1 into="$work/src/$1"
    rm -rf "$into"
    mkdir -p "$into"
    tar -xf "$(compgen -G "$sources/${package}_*.orig.tar.*" | head -n 1)" -C "$into" --strip-components=1
    echo "$into"
}

# A CMake project from SOURCE, built in SOURCE/build unless -B names a folder.
cmake_library() {
    local source=$1 build=$1/build
    shift
    if [ "${1:-}" = "-B" ]; then
        build=$2
        shift 2
    fi
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVORLA_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" "$@"
    cmake --build "$build" -j "$jobs"
    cmake --install "$build"
}

build_jpeg() {
    local source
    source=$(unpack libjpeg-turbo)
    cmake_library "$source" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    # The framework compiles its JPEG code with JPEG_INTERNALS.
    cp "$source/jpegint.h" "$prefix/include/"
    # jconfig.h leaves out its boolean type once Windows' rpcndr.h has declared
    # one, but the framework wraps the library in a namespace of its own, where
    # that one is not seen: under C++ the type is always declared (it is the
    # same unsigned char).
    sed -i -e 's/^#ifndef __RPCNDR_H__\b.*$/#if !defined(__RPCNDR_H__) || defined(__cplusplus)/' "$prefix/include/jconfig.h"
    grep -q 'defined(__cplusplus)' "$prefix/include/jconfig.h"
}

build_png() {
    local source
    source=$(unpack libpng1.6)
    cmake_library "$source" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
}

build_gtest() {
    local source="$work/src/googletest"
    rm -rf "$source"
    mkdir -p "$source"
    cmake_library /usr/src/googletest -B "$source" -DBUILD_GMOCK=OFF
}

build_pixman() {
    local source cross
    source=$(unpack pixman)
    # Its build marks the functions for export from a DLL even in a static
    # library, and a module linking it would export them all: not ours.
    sed -i -e "s/'-DPIXMAN_API=__declspec(dllexport)'//" "$source/pixman/meson.build"
    cross="$work/meson-cross.txt"
    cat >"$cross" <<EOF
[binaries]
c = '$triple-gcc-posix'
ar = '$triple-gcc-ar-posix'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
    meson setup "$source/build" "$source" --cross-file "$cross" --prefix "$prefix" --libdir lib \
        --buildtype release -Ddefault_library=static -Dtests=disabled -Dgtk=disabled \
        -Dlibpng=disabled -Dopenmp=disabled
    ninja -C "$source/build" -j "$jobs"
    ninja -C "$source/build" install
}

build_cairo() {
    local source
    source=$(unpack cairo)
    local off=()
    for feature in xlib xlib-xrender xcb xlib-xcb xcb-shm win32 win32-font ft fc png script ps pdf svg \
                   gobject gl glesv2 glesv3 egl glx wgl quartz quartz-font quartz-image trace \
                   interpreter symbol-lookup valgrind tee xml full-testing; do
        off+=("--disable-$feature")
    done
    (
        cd "$source"
        PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
            ./configure --host=$triple --disable-dependency-tracking --prefix="$prefix" --enable-static --disable-shared \
            CC=$triple-gcc-posix AR=$triple-gcc-ar-posix RANLIB=$triple-gcc-ranlib-posix \
            "${off[@]}"
        # With these switches cairo's own UTF-8 to UTF-16 helper stays
        # undeclared on Windows; declaring it costs nothing.
        make -j "$jobs" CPPFLAGS=-DCAIRO_HAS_UTF8_TO_UTF16=1 -C src
        make -C src install-libLTLIBRARIES install-cairoincludeHEADERS install-nodist_cairoincludeHEADERS
        make -C src install-pkgconfigDATA
    )
    # The headers would import the library from a DLL: it is linked statically.
    sed -i -e 's|^Cflags: \(.*\)$|Cflags: \1 -DCAIRO_WIN32_STATIC_BUILD|' "$prefix/lib/pkgconfig/cairo.pc"
}

fetch

# Each library's build output goes to a log of its own, shown when it fails.
for library in jpeg png pixman cairo gtest; do
    log="$work/$library.log"
    start=$SECONDS
    # In a job of its own, so that the first failing command stops it.
    "build_$library" >"$log" 2>&1 &
    if ! wait $!; then
        tail -n 40 "$log" >&2
        echo "Building $library for Windows failed (log: $log)" >&2
        exit 1
    fi
    echo "Windows library $library built in $((SECONDS - start)) s"
done

printf '%s\n' "${packages[@]}" googletest >"$stamp"
rm -rf "$work/src"
