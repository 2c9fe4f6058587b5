#!/usr/bin/env bash
# Builds the browser build's libraries for WebAssembly from Debian's own source packages, static and
# with only the features the game uses, into a cache outside the clone:
#   ${TIDEWELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tidewell}/wasm-deps/<key>/
# with include/, lib/ (static .a), lib/pkgconfig and tidewell-wasm-deps.cmake. The key names the
# emscripten version, the recipe's version and a digest of the source versions, so a change of any
# of them builds a new prefix. Prints the prefix as its last line of standard output; when the prefix
# is complete that is all it does, in under a second. Sources come from TIDEWELL_DEBIAN_MIRROR
# (default deb.debian.org) and stay in the cache.
#
#   scripts/wasm-deps.sh [--rebuild] [--check] [--jobs N]
#     --rebuild  remove this key's prefix and build it again
#     --check    after the build, link a small program against every library and run it under node
#     --jobs N   parallel compile jobs (default: TIDEWELL_WASM_JOBS or the number of cores)
#
# Each library's log is <prefix>/log/NAME.log; a failure prints its tail and exits 1.
set -euo pipefail
# Read whole before it runs: a checkout that changes this file during a build cannot derail it.
{
here=$(cd "$(dirname "$0")" && pwd)

# Bump when a library's configure options, the flags or the installed layout change: the cache key
# follows it, so every machine builds the new recipe instead of reusing the old prefix.
recipe=2

# The libraries, SDL2 first (the game's build can start on it), with the Debian source package and
# the exact bookworm version each is built from; `needs` below says what each is built against.
libraries=(
    "SDL2          libsdl2         2.26.5+dfsg-1"
    "zlib          zlib            1:1.2.13.dfsg-1"
    "libpng        libpng1.6       1.6.39-2+deb12u5"
    "libjpeg-turbo libjpeg-turbo   1:2.1.5-2"
    "SDL2_image    libsdl2-image   2.6.3+dfsg-1"
    "freetype      freetype        2.12.1+dfsg-5+deb12u4"
    "harfbuzz      harfbuzz        6.0.0+dfsg-3"
    "SDL2_ttf      libsdl2-ttf     2.20.1+dfsg-2"
    "SDL2_mixer    libsdl2-mixer   2.6.2+dfsg-2"
    "box2d         box2d           2.4.1-3"
    "nlohmann-json nlohmann-json3  3.11.2-2"
)
mirror=${TIDEWELL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

rebuild=0 check=0
jobs=${TIDEWELL_WASM_JOBS:-$(nproc 2>/dev/null || echo 2)}
while (($#)); do
    case $1 in
    --rebuild) rebuild=1 ;;
    --check) check=1 ;;
    --jobs) jobs=$2; shift ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "wasm-deps: unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

die() { echo "wasm-deps: $*" >&2; exit 1; }
command -v emcc >/dev/null || die "emcc not found (Debian package emscripten; scripts/setup.sh installs it)"
command -v node >/dev/null || die "node not found (Debian package nodejs)"
command -v dpkg-source >/dev/null || die "dpkg-source not found (Debian package dpkg-dev)"

# Debian's emscripten finds acorn only here, and CMake's try-run checks go wrong under node's own
# fetch (it cannot read the .wasm beside the .js from a file path).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
emulator="$(command -v node);--no-experimental-fetch"

emversion=$(emcc -dumpversion 2>/dev/null) || die "emcc does not run"
digest=$(printf '%s\n' "${libraries[@]}" | tr -s ' ' | sha256sum | cut -c1-12)
key="emscripten-$emversion-r$recipe-$digest"
base=${TIDEWELL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tidewell}/wasm-deps
prefix=$base/$key
mkdir -p "$base"

# One build per cache at a time: a second run (another clone, a second shell) waits for the first
# and then finds the prefix complete.
exec 9>"$base/.lock"
if ! flock -n 9; then
    echo "wasm-deps: waiting for another build of $base" >&2
    flock 9
fi

if ((rebuild)); then
    rm -rf "$prefix"
fi
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/log"
# Debian's emscripten cannot record a passed sanity check in its read-only cache, so it checks again
# at each of the thousands of compiles and links the configure steps make: once is enough.
[ -e "$prefix/.complete" ] || emcc --check >/dev/null 2>&1 || die "emcc's sanity check fails (emcc --check)"
export EMCC_SKIP_SANITY_CHECK=1
# The prefix being filled, for whoever builds against what is already there.
ln -sfn "$key" "$base/current"

# --- Sources: apt-get source with a deb-src list of our own, leaving the machine's apt alone. ------

apt_dir=$base/apt
apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
)
# Root's apt hands downloads to the _apt user, who cannot write into root's home.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o "APT::Sandbox::User=root")
apt_updated=0

apt_update() {
    ((apt_updated)) && return
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
        >"$apt_dir/sources.list"
    # apt-get update succeeds even when the mirror cannot be reached: what it fetched tells.
    rm -f "$apt_dir"/lists/*_Sources*
    if ! apt-get "${apt_opts[@]}" -qq update >"$apt_dir/update.log" 2>&1 ||
        grep -q '^[WE]: Failed to fetch' "$apt_dir/update.log" || ! compgen -G "$apt_dir/lists/*_Sources*" >/dev/null; then
        tail -n 20 "$apt_dir/update.log" >&2
        die "cannot read bookworm's source list from $mirror"
    fi
    apt_updated=1
}

# Downloads PKG=VERSION's source files once into the cache; prints their folder.
fetch_source() {
    local pkg=$1 version=$2
    local dir=$base/sources/${pkg}_${version#*:}
    if [ ! -e "$dir/.fetched" ]; then
        apt_update
        rm -rf "$dir" && mkdir -p "$dir"
        if ! (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$version") \
            >"$dir/fetch.log" 2>&1; then
            tail -n 20 "$dir/fetch.log" >&2
            echo "wasm-deps: versions of $pkg in bookworm's sources:" >&2
            apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: /  /p' >&2
            die "cannot fetch $pkg=$version (change its line in scripts/wasm-deps.sh to one listed)"
        fi
        touch "$dir/.fetched"
    fi
    echo "$dir"
}

# --- Building ---------------------------------------------------------------------------------------

work=$base/build/$key
log=/dev/null

# Runs a command with its output in the current library's log.
run() { "$@" >>"$log" 2>&1; }

# -O2 rather than CMake's -O3: a phone downloads every byte, and -O3's inlining mostly adds bytes.
cflags="-O2 -DNDEBUG"
cmake_lib() {
    local src=$1 build=$2
    shift 2
    run emcmake cmake -S "$src" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
        "$@"
}
build() { run cmake --build "$1" -j"$jobs" ${2:+--target "$2"}; }
install_tree() { run cmake --install "$1"; }

build_SDL2() {
    cmake_lib "$1" "$2" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
        -DSDL_INSTALL_TESTS=OFF -DSDL_CCACHE=OFF
    build "$2"
    install_tree "$2"
}

build_zlib() {
    # Debian's zlib source has no Windows files, which zlib's CMake insists on: its own configure,
    # in the unpacked tree, for the static library only.
    (cd "$1" && run emconfigure ./configure --static --prefix="$prefix" && run emmake make -j"$jobs" libz.a)
    run install -m644 "$1/libz.a" "$prefix/lib/libz.a"
    run install -m644 "$1/zlib.h" "$1/zconf.h" "$prefix/include/"
    run install -m644 "$1/zlib.pc" "$prefix/lib/pkgconfig/zlib.pc"
}

build_libpng() {
    cmake_lib "$1" "$2" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF \
        -DZLIB_ROOT="$prefix"
    build "$2" png_static
    install_tree "$2"
}

build_libjpeg_turbo() {
    # No SIMD (no wasm code paths), no TurboJPEG API, no tools: the static libjpeg and its headers.
    cmake_lib "$1" "$2" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        -DWITH_JAVA=OFF -DWITH_ARITH_DEC=ON -DWITH_ARITH_ENC=OFF
    build "$2" jpeg-static
    run install -m644 "$2/libjpeg.a" "$prefix/lib/libjpeg.a"
    run install -m644 "$2/jconfig.h" "$1/jerror.h" "$1/jmorecfg.h" "$1/jpeglib.h" "$prefix/include/"
    run install -m644 "$2/pkgscripts/libjpeg.pc" "$prefix/lib/pkgconfig/libjpeg.pc"
}

build_SDL2_image() {
    # PNG and JPEG through libpng and libjpeg, linked in (not loaded at run time); the formats that
    # need nothing else stay on, the rest go.
    cmake_lib "$1" "$2" -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF \
        -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_BACKEND_STB=OFF \
        -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_JPG=ON \
        -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF \
        -DPNG_PNG_INCLUDE_DIR="$prefix/include" -DPNG_LIBRARY="$prefix/lib/libpng16.a" \
        -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" \
        -DZLIB_ROOT="$prefix"
    build "$2"
    install_tree "$2"
}

build_freetype() {
    # zlib is ours (the prefix's), never FreeType's own copy, whose symbols would clash with it;
    # HarfBuzz comes later and links FreeType, not the other way round. Only the drivers for the
    # fonts we ship (OpenType with CFF or TrueType outlines) are registered, so the link leaves the
    # other formats' code out (about 110 KB of wasm).
    run sed -i -E '/(t1|t1cid|pfr|t42|winfnt|pcf|bdf)_driver_class|(sdf|svg)_renderer_class/d' \
        "$1/include/freetype/config/ftmodule.h"
    grep -q cff_driver_class "$1/include/freetype/config/ftmodule.h"
    cmake_lib "$1" "$2" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DZLIB_ROOT="$prefix"
    build "$2"
    install_tree "$2"
}

build_harfbuzz() {
    cmake_lib "$1" "$2" -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF \
        -DHB_HAVE_INTROSPECTION=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_TESTS=OFF
    build "$2" harfbuzz
    install_tree "$2"
}

build_SDL2_ttf() {
    cmake_lib "$1" "$2" -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF
    build "$2"
    install_tree "$2"
}

build_SDL2_mixer() {
    # The game's sounds are WAV and MP3: the built-in MP3 decoder, nothing else to link.
    cmake_lib "$1" "$2" -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=OFF \
        -DSDL2MIXER_MP3=ON -DSDL2MIXER_MP3_DRMP3=ON -DSDL2MIXER_MP3_MPG123=OFF \
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MIDI=OFF \
        -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_WAVE=ON
    build "$2"
    install_tree "$2"
}

build_box2d() {
    cmake_lib "$1" "$2" -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF
    build "$2" box2d
    install_tree "$2"
}

build_nlohmann_json() {
    # Header-only: its headers and CMake package, nothing compiled.
    cmake_lib "$1" "$2" -DJSON_BuildTests=OFF -DJSON_Install=ON -DJSON_MultipleHeaders=ON
    install_tree "$2"
}

# What each library is built against, from the prefix.
declare -A needs=(
    [libpng]="zlib" [freetype]="zlib" [harfbuzz]="freetype"
    [SDL2_image]="SDL2 libpng libjpeg-turbo" [SDL2_ttf]="SDL2 freetype harfbuzz" [SDL2_mixer]="SDL2"
)
declare -A package version
order=()
for line in "${libraries[@]}"; do
    read -r name pkg ver <<<"$line"
    order+=("$name") package[$name]=$pkg version[$name]=$ver
done

# Sources first, one after another (a few seconds), so the builds below only build.
declare -A sources
for name in "${order[@]}"; do
    [ -e "$prefix/.done-$name" ] || [ -e "$base/sources/${package[$name]}_${version[$name]#*:}/.fetched" ] ||
        apt_update
done
for name in "${order[@]}"; do
    [ -e "$prefix/.done-$name" ] || sources[$name]=$(fetch_source "${package[$name]}" "${version[$name]}")
done

# Runs in the background, where errexit holds: the first step that fails ends it (never under an
# `if`, which would turn errexit off for every step of the build).
build_one() {
    local name=$1 started=$SECONDS
    log=$prefix/log/$name.log
    : >"$log"
    rm -rf "${work:?}/$name"
    mkdir -p "$work/$name"
    run dpkg-source --no-check -x "${sources[$name]}"/*.dsc "$work/$name/src"
    "build_${name//-/_}" "$work/$name/src" "$work/$name/build"
    rm -rf "${work:?}/$name"
    echo "$name: $((SECONDS - started)) s" >>"$prefix/log/times"
    touch "$prefix/.done-$name"
}

# Most of a library's build is its configure checks, one emcc link at a time: libraries that do not
# need each other build side by side, a few at once, each started as soon as what it needs is in.
parallel=${TIDEWELL_WASM_PARALLEL:-3}
declare -A running=()
started_all=$SECONDS built=0
while :; do
    waiting=0
    for name in "${order[@]}"; do
        [ -e "$prefix/.done-$name" ] && continue
        [ -n "${running[$name]:-}" ] && continue
        waiting=1
        ((${#running[@]} < parallel)) || continue
        ready=1
        for need in ${needs[$name]:-}; do [ -e "$prefix/.done-$need" ] || ready=0; done
        ((ready)) || continue
        echo "wasm-deps: building $name (${package[$name]} ${version[$name]})" >&2
        build_one "$name" &
        running[$name]=$!
        built=1
    done
    ((${#running[@]})) || break
    finished=
    status=0
    wait -n -p finished "${running[@]}" || status=$?
    for name in "${!running[@]}"; do
        [ "${running[$name]}" = "$finished" ] || continue
        unset "running[$name]"
        if ((status)); then
            # The others finish what they started (their logs stay whole), then the run fails.
            wait || true
            tail -n 40 "$prefix/log/$name.log" >&2
            die "$name failed; its whole log is $prefix/log/$name.log"
        fi
    done
    ((waiting)) || ((${#running[@]})) || break
done
(($(ls "$prefix"/.done-* 2>/dev/null | wc -l) == ${#order[@]})) || die "not every library was built"
((built == 0)) || echo "all: $((SECONDS - started_all)) s with --jobs $jobs" >>"$prefix/log/times"
rmdir "$work" 2>/dev/null || true

# --- What the game's build reads ------------------------------------------------------------------

# SDL2_image, SDL2_ttf and SDL2_mixer install no pkg-config file for emscripten, nlohmann-json puts
# its own under share/: every one in lib/pkgconfig, each naming what it links (all static).
pc_for() {
    local name=$1 file=$2 requires=$3 upstream=${version[$1]#*:}
    upstream=${upstream%%[+-]*}
    [ -e "$prefix/lib/pkgconfig/$file.pc" ] && return
    cat >"$prefix/lib/pkgconfig/$file.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $file
Description: $name for the browser build, static
Version: $upstream
Requires: $requires
Libs: -L\${libdir} -l$file
Cflags: -I\${includedir}/SDL2
EOF
}
pc_for SDL2_image SDL2_image "sdl2 libpng libjpeg"
pc_for SDL2_ttf SDL2_ttf "harfbuzz freetype2 sdl2"
pc_for SDL2_mixer SDL2_mixer "sdl2"
[ ! -d "$prefix/share/pkgconfig" ] || mv "$prefix"/share/pkgconfig/*.pc "$prefix/lib/pkgconfig/" 2>/dev/null || true
# libjpeg-turbo's names the clone it was configured from as its libdir; HarfBuzz's asks for
# -pthread, which would make the game's module a threaded one (it is built without threads).
[ ! -e "$prefix/lib/pkgconfig/libjpeg.pc" ] || sed -i 's|^libdir=.*|libdir=${exec_prefix}/lib|' "$prefix/lib/pkgconfig/libjpeg.pc"
[ ! -e "$prefix/lib/pkgconfig/harfbuzz.pc" ] || sed -i 's/ -pthread//' "$prefix/lib/pkgconfig/harfbuzz.pc"
# Manual pages are no use to a browser build.
rm -rf "$prefix/share/man"

lib=$prefix/lib
[ -e "$prefix/library-funcs.json" ] || echo '["$autoResumeAudioContext", "$dynCall"]' >"$prefix/library-funcs.json"
cat >"$prefix/tidewell-wasm-deps.cmake.new" <<EOF
# Written by scripts/wasm-deps.sh: the browser build's libraries, built for WebAssembly ($key).
set(TIDEWELL_WASM_DEPS_PREFIX "$prefix")
set(TIDEWELL_WASM_INCLUDE_DIRS
    "$prefix/include"
    "$prefix/include/SDL2"
    "$prefix/include/freetype2"
    "$prefix/include/harfbuzz")
# In link order: each library before the ones it needs.
set(TIDEWELL_WASM_LIBRARIES
    "$lib/libSDL2_ttf.a"
    "$lib/libharfbuzz.a"
    "$lib/libfreetype.a"
    "$lib/libSDL2_image.a"
    "$lib/libSDL2_mixer.a"
    "$lib/libSDL2.a"
    "$lib/libpng16.a"
    "$lib/libjpeg.a"
    "$lib/libz.a"
    "$lib/libbox2d.a")
# Debian's emscripten has no ports: SDL is ours, and its audio needs two library functions that
# emscripten 3.1.6 leaves out unless asked (named in a file, which no shell or CMake quoting touches).
# Its OpenGL ES 2 renderer draws through WebGL 1 (-lGL), SDL falling back to software without it.
set(TIDEWELL_WASM_LINK_FLAGS
    "-sUSE_SDL=0"
    "-lGL"
    "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@$prefix/library-funcs.json")
EOF
# Replaced only when it changes: the game's build reads it, and a new date would configure it again.
if cmp -s "$prefix/tidewell-wasm-deps.cmake.new" "$prefix/tidewell-wasm-deps.cmake"; then
    rm "$prefix/tidewell-wasm-deps.cmake.new"
else
    mv "$prefix/tidewell-wasm-deps.cmake.new" "$prefix/tidewell-wasm-deps.cmake"
fi

if ((check)) || [ ! -e "$prefix/.checked" ]; then
    "$here/wasm-deps-check.sh" "$prefix" >&2 || die "the libraries in $prefix fail their check"
    touch "$prefix/.checked"
fi
touch "$prefix/.complete"
echo "$prefix"
exit
}
