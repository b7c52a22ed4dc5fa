#!/usr/bin/env bash
# Builds platform_check.exe and platform_probe.dll from the plugin's Win32 helper sources with
# the mingw-w64 compiler and runs the check under Wine in a throw-away prefix. The probe DLL
# lives in a folder with a non-ASCII name, away from the program, so moduleFolder, pinning and
# library loading are seen from inside a real DLL.
#   usage: tests/windows/wine_platform.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

fail() {
    echo "wine_platform: FAIL: $*" >&2
    exit 1
}

command -v "$cxx" >/dev/null || fail "$cxx not found (Debian package g++-mingw-w64-x86-64-posix)"
wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null; then wine="$(command -v "$candidate")"; break; fi
done
[[ -n "$wine" ]] || fail "wine64 not found (Debian package wine64)"
wineserver="$(command -v wineserver || true)"
[[ -n "$wineserver" ]] || fail "wineserver not found"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quirra-wine.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8  # Wine turns the UTF-8 command line into UTF-16 by the locale
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    if [[ -d "$WINEPREFIX" ]]; then
        "$wineserver" -k >/dev/null 2>&1 || true
        "$wineserver" -w >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

flags=(-std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX
       -I"$root/src" -static -static-libgcc -static-libstdc++)
sources=("$root/src/doc/platform_win32.cpp" "$root/src/doc/text.cpp")
probe_folder="$work/lib caf$(printf '\xc3\xa9')"
mkdir -p "$work/bin" "$probe_folder" "$work/data"
"$cxx" "${flags[@]}" -municode -o "$work/bin/platform_check.exe" "$here/platform_check.cpp" "${sources[@]}" ||
    fail "could not build platform_check.exe"
"$cxx" "${flags[@]}" -shared -o "$probe_folder/platform_probe.dll" "$here/platform_probe.cpp" "${sources[@]}" ||
    fail "could not build platform_probe.dll"

mkdir -p "$WINEPREFIX"
timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log" >&2; fail "could not create a Wine prefix"; }
"$wineserver" -w

status=0
timeout 300 "$wine" "$work/bin/platform_check.exe" "$(windows_path "$work/data")" "$(windows_path "$probe_folder")" \
    >"$work/check.txt" 2>"$work/check.err" || status=$?
tr -d '\r' <"$work/check.txt"
if (( status != 0 )); then
    cat "$work/check.err" >&2
    fail "platform_check.exe under Wine: status $status"
fi
grep -q "^OK: 0 failure" "$work/check.txt" || fail "platform_check.exe did not finish"
echo "wine_platform: OK"
