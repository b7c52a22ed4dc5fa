#!/usr/bin/env bash
# Builds the picture libraries that the plugins link statically - libjpeg-turbo (libjpeg.a),
# zlib (libz.a), libpng (libpng16.a) and libwebp (libwebp.a, libwebpdemux.a) - and puts the
# header-only resampler stb_image_resize2.h beside them, from the Debian source packages pinned
# in third_party/picture-libs/sources.lock, for one configuration:
#   linux  gcc, -O2 -fPIC             presets linux, linux-tsan, linux-asan, linux-release
#   mingw  x86_64-w64-mingw32-gcc-posix, -O2                           preset windows
#   fuzz   clang 14, ASan + UBSan + libFuzzer coverage, -O1 -g          preset fuzz
# into build/picture-libs/CONFIG/ (include/, lib/, and picture-libs.txt: what it holds, from
# which package and version, read by cmake/picture_libs.cmake).
#   usage: tools/build_picture_libs.sh linux|mingw|fuzz
#          tools/build_picture_libs.sh pin SOURCE-PACKAGE=VERSION [SUITE]   (moves one pin in the lock;
#                                            SUITE: a Debian suite other than the system's)
#
# The sources come from `apt-get source --download-only` (as root the script adds a deb-src
# entry mirroring the system's Debian sources when none serves the pinned version, or one for
# the suite a lock line names, such as trixie for stb_image_resize2); the .dsc
# and every file it lists are checked against the lock's sha256 before `dpkg-source -x` unpacks
# them with Debian's patches, and any mismatch stops the build. Each library is built by its own
# CMake (Ninja, static, no programs or tests, SIMD on), libpng against our zlib. Then
# third_party/picture-libs/check_picture_libs.c is linked against the new prefix and run (the
# Windows one under Wine when it is installed). A second run with the prefix already built from
# the same lock, script, flags and compiler does nothing.
# QUIRRA_PICTURE_LIBS_BUILD=DIR moves build/picture-libs elsewhere.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
lock="$root/third_party/picture-libs/sources.lock"
check_source="$root/third_party/picture-libs/check_picture_libs.c"
base="${QUIRRA_PICTURE_LIBS_BUILD:-$root/build/picture-libs}"
downloads="$base/downloads"
sources="$base/src"

fail() {
    echo "build_picture_libs: FAIL: $*" >&2
    exit 1
}
say() { echo "build_picture_libs: $*"; }

usage() {
    echo "usage: $0 linux|mingw|fuzz" >&2
    echo "       $0 pin SOURCE-PACKAGE=VERSION [SUITE]" >&2
    exit 2
}

(( $# >= 1 )) || usage
[[ -f "$lock" ]] || fail "no lock file $lock"

# ---- the lock ----------------------------------------------------------------------------------
lock_packages() { awk '$1 == "package" {print $2}' "$lock"; }
lock_field() { awk -v p="$1" -v f="$2" '$1 == "package" && $2 == p {print $f}' "$lock"; }
lock_version() { lock_field "$1" 3; }
lock_name() { lock_field "$1" 4; }
lock_suite() { lock_field "$1" 5; }  # empty: the system's own suites
lock_files() { awk -v p="$1" '$1 == "file" && $2 == p {print $3, $4}' "$lock"; }
lock_dsc() { lock_files "$1" | awk '$1 ~ /\.dsc$/ {print $1}'; }
lock_lines() { awk -v p="$1" '($1 == "package" || $1 == "file") && $2 == p' "$lock"; }
sha256_of() { sha256sum "$1" | cut -d' ' -f1; }

# The files a .dsc lists (its Checksums-Sha256 field), as "NAME SHA256" lines.
dsc_files() {
    awk '/^Checksums-Sha256:/ {on = 1; next} on && /^ / {print $3, $1; next} {on = 0}' "$1"
}

# ---- deb-src -------------------------------------------------------------------------------------
source_served() {  # PACKAGE VERSION
    local served
    served="$(apt-cache showsrc "$1" 2>/dev/null || true)"
    grep -qxF "Version: $2" <<<"$served"
}

# Makes apt serve PACKAGE=VERSION as a source package: adds a deb-src entry beside the system's
# Debian entries when there is none, refreshes the lists, and stops when the archive no longer
# has that version.
# The URI of the system's Debian archive, from its first deb entry.
debian_uri() {
    local uri=""
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        uri="$(awk '$1 == "URIs:" {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
    fi
    if [[ -z "$uri" && -f /etc/apt/sources.list ]]; then
        uri="$(awk '$1 == "deb" {for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:/) {print $i; exit}}' /etc/apt/sources.list)"
    fi
    [[ -n "$uri" ]] || fail "no Debian entry in /etc/apt to take the archive's address from"
    echo "$uri"
}

ensure_source_served() {  # PACKAGE VERSION [SUITE]
    local pkg="$1" version="$2" suite="${3:-}" added=""
    source_served "$pkg" "$version" && return 0
    [[ "$(id -u)" == 0 ]] || fail "apt serves no source package $pkg $version; as root this script adds a deb-src entry and runs apt-get update"
    command -v dpkg-source >/dev/null || fail "dpkg-source not found (Debian package dpkg-dev)"
    if [[ -n "$suite" ]]; then
        # Source entries only: apt installs no binary package from this suite.
        added="/etc/apt/sources.list.d/quirra-deb-src-$suite.sources"
        printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' "$(debian_uri)" "$suite" \
            /usr/share/keyrings/debian-archive-keyring.gpg >"$added"
        say "added $added (deb-src of Debian $suite)"
    elif ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
            sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/quirra-deb-src.sources
            added=/etc/apt/sources.list.d/quirra-deb-src.sources
        elif grep -qE '^deb ' /etc/apt/sources.list 2>/dev/null; then
            sed -nE 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/quirra-deb-src.list
            added=/etc/apt/sources.list.d/quirra-deb-src.list
        else
            fail "no Debian entry in /etc/apt to mirror as deb-src"
        fi
        say "added $added (deb-src of the system's Debian sources)"
    fi
    apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null || fail "apt-get update failed"
    source_served "$pkg" "$version" ||
        fail "Debian's archive does not serve $pkg $version (it serves: $(apt-cache showsrc "$pkg" 2>/dev/null |
              sed -n 's/^Version: //p' | sort -u | paste -sd' ')); pin one of those with: $0 pin $pkg=VERSION"
}

# Downloads PACKAGE=VERSION's source files into DIR.
download_source() {  # PACKAGE VERSION DIR [SUITE]
    ensure_source_served "$1" "$2" "${4:-}"
    (cd "$3" && apt-get -o APT::Sandbox::User=root source --download-only -q "$1=$2" >"$3/apt.log" 2>&1) ||
        { tail -n 20 "$3/apt.log" >&2; fail "apt-get source --download-only $1=$2 failed"; }
}

# ---- fetching and unpacking against the lock --------------------------------------------------
downloads_match() {  # PACKAGE: every pinned file is in $downloads with its sha256
    local name sha
    while read -r name sha; do
        [[ -f "$downloads/$name" && "$(sha256_of "$downloads/$name")" == "$sha" ]] || return 1
    done < <(lock_files "$1")
}

verify_downloads() {  # PACKAGE DIR: stops on any difference from the lock
    local pkg="$1" dir="$2" version name sha got dsc
    version="$(lock_version "$pkg")"
    while read -r name sha; do
        [[ -f "$dir/$name" ]] || fail "$pkg $version: $name was not downloaded"
        got="$(sha256_of "$dir/$name")"
        [[ "$got" == "$sha" ]] || fail "$pkg $version: sha256 of $name is $got, the lock pins $sha"
    done < <(lock_files "$pkg")
    dsc="$(lock_dsc "$pkg")"
    [[ -n "$dsc" ]] || fail "the lock pins no .dsc for $pkg"
    [[ "$(dsc_files "$dir/$dsc" | sort)" == "$(lock_files "$pkg" | grep -v '\.dsc ' | sort)" ]] ||
        fail "$pkg $version: the files $dsc lists are not the files the lock pins"
}

fetch_package() {  # PACKAGE
    local pkg="$1" version fetch name sha
    version="$(lock_version "$pkg")"
    downloads_match "$pkg" && return 0
    mkdir -p "$downloads"
    fetch="$(mktemp -d "$downloads/.fetch.XXXXXX")"
    say "fetching the source package $pkg $version"
    download_source "$pkg" "$version" "$fetch" "$(lock_suite "$pkg")"
    verify_downloads "$pkg" "$fetch"
    while read -r name sha; do mv -f "$fetch/$name" "$downloads/$name"; done < <(lock_files "$pkg")
    rm -rf "$fetch"
}

# Unpacks PACKAGE into $sources/PACKAGE with Debian's patches, unless it is already there from
# the same lock lines.
unpack_package() {
    local pkg="$1" dest="$sources/$1" key
    key="$(lock_lines "$pkg" | sha256sum | cut -d' ' -f1)"
    [[ -f "$dest/.quirra-source" && "$(cat "$dest/.quirra-source")" == "$key" ]] && return 0
    fetch_package "$pkg"
    verify_downloads "$pkg" "$downloads"
    rm -rf "$dest" "$dest.new"
    mkdir -p "$sources"
    dpkg-source -x "$downloads/$(lock_dsc "$pkg")" "$dest.new" >"$sources/$pkg.unpack.log" 2>&1 ||
        { tail -n 20 "$sources/$pkg.unpack.log" >&2; fail "dpkg-source -x of $pkg failed"; }
    echo "$key" >"$dest.new/.quirra-source"
    mv "$dest.new" "$dest"
}

# ---- pin: move one package's pin to another version -------------------------------------------
if [[ "$1" == pin ]]; then
    (( $# == 2 || $# == 3 )) && [[ "$2" == *=* ]] || usage
    pkg="${2%%=*}" version="${2#*=}"
    name="$(lock_name "$pkg")"
    name="${name:-$pkg}"
    suite="${3:-$(lock_suite "$pkg")}"
    mkdir -p "$downloads"
    fetch="$(mktemp -d "$downloads/.fetch.XXXXXX")"
    trap 'rm -rf "$fetch"' EXIT
    download_source "$pkg" "$version" "$fetch" "$suite"
    dsc="$(cd "$fetch" && ls ./*.dsc | head -n 1)"
    dsc="${dsc#./}"
    block="package $pkg $version $name${suite:+ $suite}"$'\n'"file $pkg $dsc $(sha256_of "$fetch/$dsc")"
    while read -r file sha; do
        got="$(sha256_of "$fetch/$file")"
        [[ "$got" == "$sha" ]] || fail "$file differs from the sha256 its .dsc gives"
        block+=$'\n'"file $pkg $file $sha"
    done < <(dsc_files "$fetch/$dsc")
    python3 - "$lock" "$pkg" "$block" <<'PY'
import sys
path, pkg, block = sys.argv[1:4]
out, placed = [], False
for line in open(path, encoding="utf-8").read().splitlines():
    words = line.split()
    if len(words) >= 2 and words[0] in ("package", "file") and words[1] == pkg:
        if not placed:
            out.append(block)
            placed = True
        continue
    out.append(line)
if not placed:
    out += ["", block]
open(path, "w", encoding="utf-8").write("\n".join(out) + "\n")
PY
    say "pinned $pkg $version in $(realpath --relative-to="$root" "$lock"):"
    echo "$block"
    exit 0
fi

# ---- one configuration --------------------------------------------------------------------------
config="$1"
(( $# == 1 )) || usage
jpeg_simd=ON
webp_cflags=""  # added for libwebp alone
case "$config" in
    linux)
        cc=gcc
        cflags="-O2 -fPIC -DNDEBUG"
        ldflags=""
        platform_args=(-DCMAKE_C_COMPILER=gcc -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
        system_libs=(-lm -pthread)
        ;;
    mingw)
        cc=x86_64-w64-mingw32-gcc-posix
        cflags="-O2 -DNDEBUG"
        ldflags=""
        platform_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake")
        system_libs=(-static)
        ;;
    fuzz)
        # libjpeg-turbo keeps its SIMD code here too: the decoders fuzzed are the ones shipped,
        # and the assembly, which ASan and UBSan do not see into, trips neither of them (the
        # check program below runs the SIMD paths under both).
        cc=clang-14
        cflags="-fsanitize=address,undefined,fuzzer-no-link -fno-omit-frame-pointer -O1 -g -fPIC"
        ldflags="-fsanitize=address,undefined"
        # libwebp 1.2.4's incremental decoder offsets a null pointer (DoRemap sets up the last
        # partition's bit reader before it has a buffer) on every lossy picture fed in pieces;
        # UBSan's pointer-overflow check would stop each fuzz run there. That one check is off
        # for libwebp; ASan and the other UBSan checks stay on.
        webp_cflags="-fno-sanitize=pointer-overflow"
        platform_args=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
        system_libs=(-lm -pthread)
        ;;
    *) usage ;;
esac

for tool in cmake ninja nasm "$cc" dpkg-source apt-get; do
    command -v "$tool" >/dev/null || fail "$tool not found (make deps installs what this build needs)"
done

prefix="$base/$config"
mkdir -p "$base"
exec 9>"$base/.lock"
flock 9

# What the prefix is built from; a prefix with the same key is up to date.
key="$({ cat "$lock" "${BASH_SOURCE[0]}" "$check_source"
         echo "$config|$cflags|$ldflags|$jpeg_simd|$webp_cflags"
         "$cc" --version | head -n 1
         nasm -v; cmake --version | head -n 1; } | sha256sum | cut -d' ' -f1)"
manifest="$prefix/picture-libs.txt"
if [[ -f "$manifest" ]] && grep -qxF "key"$'\t'"$key" "$manifest"; then
    say "$config: up to date in $(realpath --relative-to="$root" "$prefix")"
    exit 0
fi

begin=$SECONDS
for pkg in $(lock_packages); do unpack_package "$pkg"; done
say "$config: sources checked and unpacked in $((SECONDS - begin)) s"
for pkg in libjpeg-turbo zlib libpng1.6 libwebp libstb; do
    [[ -d "$sources/$pkg" ]] || fail "the lock has no package $pkg"
done

work="$base/build-$config"
stage="$base/.$config.new"
rm -rf "$work" "$stage"
mkdir -p "$work" "$stage/include" "$stage/lib"

# run LOG COMMAND...: the command's output goes to LOG, shown in part when it fails.
run() {
    local log="$1"
    shift
    "$@" >>"$log" 2>&1 || { tail -n 30 "$log" >&2; fail "$(basename "$log" .log): $* failed (log: $log)"; }
}

common=(-G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=None "-DCMAKE_C_FLAGS=$cflags"
        "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_INSTALL_PREFIX=$stage" -DCMAKE_INSTALL_LIBDIR=lib
        -DBUILD_SHARED_LIBS=OFF "${platform_args[@]}")

say "$config: building in $(realpath --relative-to="$root" "$work")"

# zlib: its CMake always adds the shared library and the examples, so only the static target is
# built and installed by hand. Debian's repacked source drops win32/, whose resource script the
# CMakeLists names for the shared library (never built here): an empty one stands in for it.
b="$work/zlib"
if [[ ! -f "$sources/zlib/win32/zlib1.rc" ]]; then
    mkdir -p "$sources/zlib/win32"
    : >"$sources/zlib/win32/zlib1.rc"
fi
run "$b.log" cmake -S "$sources/zlib" -B "$b" "${common[@]}"
run "$b.log" cmake --build "$b" --target zlibstatic
cp "$sources/zlib/zlib.h" "$b/zconf.h" "$stage/include/"
archive=""
for candidate in "$b/libz.a" "$b/libzlibstatic.a"; do  # its name on Linux, on Windows
    [[ -f "$candidate" ]] && archive="$candidate"
done
[[ -n "$archive" ]] || fail "zlib built no static archive"
cp "$archive" "$stage/lib/libz.a"

# libjpeg-turbo: the libjpeg API only (no TurboJPEG); its programs cannot be switched off, so
# only the static library is built and installed by hand.
b="$work/libjpeg-turbo"
run "$b.log" cmake -S "$sources/libjpeg-turbo" -B "$b" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD="$jpeg_simd" -DREQUIRE_SIMD="$jpeg_simd"
run "$b.log" cmake --build "$b" --target jpeg-static
cp "$sources/libjpeg-turbo/"{jpeglib.h,jerror.h,jmorecfg.h} "$b/jconfig.h" "$stage/include/"
cp "$b/libjpeg.a" "$stage/lib/libjpeg.a"

# libpng, against the zlib above (never the system's).
b="$work/libpng"
run "$b.log" cmake -S "$sources/libpng1.6" -B "$b" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=ON \
    "-DZLIB_INCLUDE_DIR=$stage/include" "-DZLIB_LIBRARY=$stage/lib/libz.a"
grep -qxF "ZLIB_INCLUDE_DIR:PATH=$stage/include" "$b/CMakeCache.txt" ||
    fail "libpng's build took another zlib: $(grep '^ZLIB_INCLUDE_DIR' "$b/CMakeCache.txt")"
run "$b.log" cmake --build "$b"
run "$b.log" cmake --install "$b"
ar t "$stage/lib/libpng16.a" | grep -q 'filter_sse2_intrinsics' || fail "libpng was built without its SSE2 filters"

# libwebp: libwebp (decoder and encoder) and libwebpdemux, none of the tools (nor the image
# libraries they look for); built and installed by hand, as its install would also build the
# decoder-only library, every decoder source a second time.
b="$work/libwebp"
webp_off=()
for option in ANIM_UTILS CWEBP DWEBP GIF2WEBP IMG2WEBP VWEBP WEBPINFO LIBWEBPMUX WEBPMUX EXTRAS; do
    webp_off+=("-DWEBP_BUILD_$option=OFF")
done
for package in PNG JPEG TIFF GIF OpenGL; do webp_off+=("-DCMAKE_DISABLE_FIND_PACKAGE_$package=ON"); done
run "$b.log" cmake -S "$sources/libwebp" -B "$b" "${common[@]}" "${webp_off[@]}" -DWEBP_ENABLE_SIMD=ON \
    -DWEBP_USE_THREAD=ON "-DCMAKE_C_FLAGS=$cflags $webp_cflags"
for flag in WEBP_HAVE_SSE2 WEBP_HAVE_SSE41; do
    grep -qE "^#define $flag( 1)?\$" "$b/src/webp/config.h" || fail "libwebp is configured without $flag"
done
run "$b.log" cmake --build "$b" --target webp webpdemux
mkdir -p "$stage/include/webp"
cp "$sources/libwebp/src/webp/"{decode.h,encode.h,types.h,demux.h,mux_types.h} "$stage/include/webp/"
cp "$b/libwebp.a" "$b/libwebpdemux.a" "$stage/lib/"

# stb_image_resize2: one header, compiled by the plugins' own resampler source.
cp "$sources/libstb/stb_image_resize2.h" "$stage/include/"

# The archives in link order (a library before the ones it needs); cmake/picture_libs.cmake
# keeps the same order.
archives=(libpng16.a libz.a libjpeg.a libwebpdemux.a libwebp.a)
for a in "${archives[@]}"; do [[ -f "$stage/lib/$a" ]] || fail "$a is missing from the prefix"; done
archive_paths=("${archives[@]/#/$stage/lib/}")

# The check program, built as the plugins' code is and run.
exe="$work/check_picture_libs"
[[ "$config" != mingw ]] || exe+=.exe
# shellcheck disable=SC2086  # the flags are words
run "$work/check.log" "$cc" $cflags -std=c11 -Wall -Wextra -Werror -I"$stage/include" "$check_source" -o "$exe" \
    $ldflags "${archive_paths[@]}" "${system_libs[@]}"
simd_arg=()
[[ "$jpeg_simd" != ON ]] || simd_arg=(--simd)
case "$config" in
    linux)
        run "$work/check.log" "$exe" "${simd_arg[@]}"
        # Every object of every archive must go into a shared library (the plugin .so) as it is.
        run "$work/check.log" gcc -shared -o "$work/whole.so" -Wl,--whole-archive "${archive_paths[@]}" \
            -Wl,--no-whole-archive -Wl,--no-undefined "${system_libs[@]}"
        ;;
    fuzz)
        run "$work/check.log" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "$exe" "${simd_arg[@]}"
        ;;
    mingw)
        wine=""
        for candidate in wine64 /usr/lib/wine/wine64 wine; do
            if command -v "$candidate" >/dev/null; then wine="$(command -v "$candidate")"; break; fi
        done
        if [[ -n "$wine" ]]; then
            export WINEPREFIX="$work/wine" WINEDEBUG=-all
            run "$work/check.log" "$wine" "$exe" "${simd_arg[@]}"
            wineserver -k >/dev/null 2>&1 || true
            wineserver -w >/dev/null 2>&1 || true
            rm -rf "$WINEPREFIX"
        else
            say "mingw: Wine is not installed: the check program is linked, not run"
        fi
        ;;
esac
[[ "$config" == mingw && -z "$wine" ]] || tail -n 1 "$work/check.log" | sed 's/^/  /'

{
    echo "# Written by tools/build_picture_libs.sh $config; read by cmake/picture_libs.cmake."
    printf 'config\t%s\n' "$config"
    printf 'key\t%s\n' "$key"
    printf 'lock-sha256\t%s\n' "$(sha256_of "$lock")"
    printf 'c-flags\t%s\n' "$cflags"
    [[ -z "$webp_cflags" ]] || printf 'libwebp-c-flags\t%s\n' "$cflags $webp_cflags"
    printf 'compiler\t%s\n' "$("$cc" --version | head -n 1)"
    printf 'jpeg-simd\t%s\n' "$jpeg_simd"
    echo "# library<TAB>Debian source package<TAB>version"
    for pkg in $(lock_packages); do printf 'library\t%s\t%s\t%s\n' "$(lock_name "$pkg")" "$pkg" "$(lock_version "$pkg")"; done
} >"$stage/picture-libs.txt"

rm -rf "$prefix"
mv "$stage" "$prefix"
say "$config: built in $((SECONDS - begin)) s into $(realpath --relative-to="$root" "$prefix")"
