#!/usr/bin/env bash
# scripts/wasm-deps.sh on stand-ins for apt, dpkg-source, emscripten's tools, cmake and node, in a
# cache of its own: what it builds in which order, what it marks done, what a failure leaves behind
# and says, and that a complete cache costs nothing. The real libraries' build is the script's own
# check (scripts/wasm-deps-check.sh); this is about the script's bookkeeping.
#   wasm_deps_test.sh CASE   (fresh | resume-after-failure | missing-version | two-at-once | failing-check)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
case_name=${1:?usage: wasm_deps_test.sh CASE}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fake=$scratch/bin calls=$scratch/calls
mkdir -p "$fake"
export TIDEWELL_CACHE=$scratch/cache FAKE_CALLS=$calls FAKE_EM_VERSION=3.1.6
: >"$calls"

# Each stand-in notes its call; FAKE_FAIL=LIBRARY makes that library's configure fail (the steps
# after it still succeed, as a real build's would once the first step is ignored).
tool() { printf '#!/usr/bin/env bash\necho "%s $*" >>"$FAKE_CALLS"\n%s\n' "$1" "$2" >"$fake/$1"; chmod +x "$fake/$1"; }
tool emcc '[ "${1:-}" = -dumpversion ] && echo "$FAKE_EM_VERSION"; exit 0'
tool emcmake 'exec "$@"'
tool emconfigure 'exec "$@"'
tool emmake 'exit 0'
tool em++ 'while (($#)); do [ "$1" = -o ] && touch "$2"; shift; done'
tool node '[ -z "${FAKE_CHECK_FAIL:-}" ] || { echo "SDL_mixer  FAIL  MP3 not loaded"; exit 1; }; echo "all libraries ok"'
# Like apt, update "succeeds" when the mirror is out of reach (FAKE_APT_UNREACHABLE), fetching nothing.
tool apt-get 'case " $* " in
*" update "*) [ -z "${FAKE_APT_UNREACHABLE:-}" ] || { echo "W: Failed to fetch http://mirror/InRelease"; exit 0; }
    lists=$(printf "%s\n" "$@" | sed -n "s/^Dir::State::Lists=//p"); touch "$lists/mirror_bookworm_main_source_Sources" ;;
*" source "*) spec=${*: -1}; [ "${spec%%=*}" != "${FAKE_APT_FAIL:-}" ] || { echo "E: Can not find version"; exit 100; }
    touch "${spec%%=*}_${spec#*=}.dsc" ;;
esac'
tool apt-cache 'echo "Package: x"; echo "Version: 9.9-1"'
# dpkg-source -x DSC DEST: a tree with the files the recipes copy or edit by hand, and a configure.
tool dpkg-source 'dest=${*: -1}; mkdir -p "$dest/pkgscripts" "$dest/include/freetype/config"
touch "$dest"/{libz.a,zlib.h,zconf.h,zlib.pc,jerror.h,jmorecfg.h,jpeglib.h}
printf "FT_USE_MODULE( FT_Driver_ClassRec, cff_driver_class )\n" >"$dest/include/freetype/config/ftmodule.h"
printf "#!/bin/sh\nexit 0\n" >"$dest/configure"; chmod +x "$dest/configure"'
tool cmake 'sleep "${FAKE_SLOW:-0}"
case $1 in
--build | --install) exit 0 ;;
esac
while (($#)); do
    case $1 in -S) src=$2 ;; -B) build=$2 ;; esac
    shift
done
if [ -n "${FAKE_FAIL:-}" ] && [[ $src == */$FAKE_FAIL/src ]]; then echo "fake cmake: $FAKE_FAIL will not configure"; exit 1; fi
mkdir -p "$build/pkgscripts" && touch "$build"/{libjpeg.a,jconfig.h,pkgscripts/libjpeg.pc}'
export PATH=$fake:$PATH

libraries=(SDL2 zlib libpng libjpeg-turbo SDL2_image freetype harfbuzz SDL2_ttf SDL2_mixer box2d nlohmann-json)
failures=0
expect() {
    if eval "$2"; then echo "ok   $1"; else
        echo "FAIL $1"
        failures=$((failures + 1))
    fi
}
deps() { "$source_dir/scripts/wasm-deps.sh" --jobs 1 >"$scratch/out" 2>"$scratch/err"; }
last_line() { tail -n 1 "$scratch/out"; }
count() { grep -c -- "$1" "$calls" || true; }

case $case_name in
fresh)
    # Everything from nothing, then again: the second run only checks, and the prefix follows the
    # emscripten version.
    expect "a fresh build succeeds" deps
    prefix=$(last_line)
    expect "the prefix is in the cache, named by emscripten's version" \
        '[[ $prefix == $TIDEWELL_CACHE/wasm-deps/emscripten-3.1.6-r* ]] && [ -d "$prefix/lib" ]'
    expect "every library is marked done, and the whole set" \
        'for l in "${libraries[@]}"; do [ -e "$prefix/.done-$l" ] || exit 1; done; [ -e "$prefix/.complete" ]'
    expect "SDL2 is built first" '[ "$(grep -m1 "building" "$scratch/err")" = "wasm-deps: building SDL2 (libsdl2 2.26.5+dfsg-1)" ]'
    expect "a library is built only after what it needs" \
        '[ "$(grep -n "building harfbuzz" "$scratch/err" | cut -d: -f1)" -gt "$(grep -n "building freetype" "$scratch/err" | cut -d: -f1)" ]'
    expect "current points at it" '[ "$(readlink -f "$TIDEWELL_CACHE/wasm-deps/current")" = "$prefix" ]'
    expect "the CMake file lists the libraries by full path" \
        'grep -q "\"$prefix/lib/libSDL2.a\"" "$prefix/tidewell-wasm-deps.cmake" && grep -q TIDEWELL_WASM_LINK_FLAGS "$prefix/tidewell-wasm-deps.cmake"'
    expect "the libraries were linked and run once" '[ "$(count "^node ")" = 1 ]'
    stamp=$(stat -c %Y.%y "$prefix/tidewell-wasm-deps.cmake")
    : >"$calls"
    sleep 1
    expect "a second run succeeds" deps
    expect "a second run prints the same prefix" '[ "$(last_line)" = "$prefix" ]'
    expect "a second run fetches, configures and runs nothing" \
        '[ "$(count "^apt-get ")$(count "^cmake ")$(count "^node ")" = 000 ]'
    expect "a second run leaves the CMake file as it was" '[ "$(stat -c %Y.%y "$prefix/tidewell-wasm-deps.cmake")" = "$stamp" ]'
    FAKE_EM_VERSION=3.1.7
    expect "another emscripten builds another prefix" 'deps && [ "$(last_line)" != "$prefix" ] && [ -e "$(last_line)/.complete" ]'
    ;;
resume-after-failure)
    # A library that fails stops the run with its log's tail; the libraries that need it are not
    # built, nothing claims to be complete, and the next run builds only what is missing.
    expect "a failing library fails the run" '! FAKE_FAIL=harfbuzz deps'
    prefix=$TIDEWELL_CACHE/wasm-deps/current
    expect "the failure names the library and shows its log" \
        'grep -q "harfbuzz failed" "$scratch/err" && grep -q "fake cmake: harfbuzz will not configure" "$scratch/err"'
    expect "the failing library is not marked done" '[ ! -e "$prefix/.done-harfbuzz" ]'
    expect "what needs it is not built" '[ ! -e "$prefix/.done-SDL2_ttf" ] && ! grep -q "building SDL2_ttf" "$scratch/err"'
    expect "the set is not complete" '[ ! -e "$prefix/.complete" ]'
    expect "what it needs stays done" '[ -e "$prefix/.done-freetype" ] && [ -e "$prefix/.done-zlib" ]'
    expect "nothing is printed as a prefix" '[ ! -s "$scratch/out" ]'
    : >"$calls"
    expect "the next run succeeds" deps
    expect "the next run builds harfbuzz and what needs it" \
        'grep -q "building harfbuzz" "$scratch/err" && grep -q "building SDL2_ttf" "$scratch/err"'
    expect "the next run leaves what was done alone" '! grep -q "building \(SDL2\|zlib\|freetype\) " "$scratch/err"'
    expect "the next run completes the set" '[ -e "$prefix/.complete" ]'
    ;;
missing-version)
    # A version the mirror no longer has: a clear message with the versions it has, nothing built;
    # a mirror out of reach says so instead of blaming the version.
    expect "a missing source fails the run" '! FAKE_APT_FAIL=box2d deps'
    expect "the message names the package and version" 'grep -q "cannot fetch box2d=2.4.1-3" "$scratch/err"'
    expect "the message lists the versions there are" 'grep -q "^  9.9-1$" "$scratch/err"'
    expect "nothing is built" '[ "$(count "^cmake ")" = 0 ]'
    expect "an unreachable mirror fails the run, saying so" \
        '! FAKE_APT_UNREACHABLE=1 deps && grep -q "cannot read bookworm.s source list" "$scratch/err"'
    ;;
two-at-once)
    # Two runs on one cache (two clones, two shells): the second waits for the first and finds the
    # set built, instead of building every library a second time into the same folder.
    export FAKE_SLOW=0.2
    "$source_dir/scripts/wasm-deps.sh" --jobs 1 >"$scratch/out1" 2>"$scratch/err1" &
    first=$!
    # The second starts once the first is building (so holds the lock): on a loaded machine the
    # first could otherwise be done before the second begins, and there would be nothing to wait for.
    for _ in $(seq 300); do
        grep -q "building " "$scratch/err1" 2>/dev/null && break
        sleep 0.1
    done
    "$source_dir/scripts/wasm-deps.sh" --jobs 1 >"$scratch/out2" 2>"$scratch/err2" &
    second=$!
    expect "both runs succeed" 'wait "$first" && wait "$second"'
    expect "both print the same prefix" '[ "$(tail -n 1 "$scratch/out1")" = "$(tail -n 1 "$scratch/out2")" ]'
    expect "each library is built once" \
        '[ "$(cat "$scratch/err1" "$scratch/err2" | grep -c "building SDL2 ")" = 1 ] && [ "$(count "^dpkg-source ")" = ${#libraries[@]} ]'
    expect "one of them said it waited" 'cat "$scratch/err1" "$scratch/err2" | grep -q "waiting for another build"'
    ;;
failing-check)
    # Libraries that build but do not work are never marked complete.
    expect "a failing check fails the run" '! FAKE_CHECK_FAIL=1 deps'
    expect "the check's report is shown" 'grep -q "SDL_mixer  FAIL" "$scratch/err"'
    expect "the set is not complete" '[ ! -e "$TIDEWELL_CACHE/wasm-deps/current/.complete" ]'
    expect "the next run checks again and completes" 'deps && [ -e "$TIDEWELL_CACHE/wasm-deps/current/.complete" ]'
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
((failures == 0)) || [ ! -e "$scratch/err" ] || { echo "--- stderr of the last run:"; cat "$scratch/err"; }
exit $((failures > 0))
