#!/usr/bin/env bash
# Loads the Windows plugin in the Windows build of the host tool under Wine and checks that
# it reports the same identity and parameter table as the Linux plugin in the Linux host.
# No GL context is involved. Each run uses a throw-away Wine prefix.
#   usage: tests/windows/wine_info.sh [quirra-host.exe QuirraPDF.dll [quirra-host QuirraPDF.so]]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
win_host="${1:-$root/build/windows/host/quirra-host.exe}"
win_dll="${2:-$root/build/windows/QuirraPDF.dll}"
linux_host="${3:-$root/build/linux/host/quirra-host}"
linux_so="${4:-$root/build/linux/QuirraPDF.so}"

fail() {
    echo "wine_info: FAIL: $*" >&2
    exit 1
}

for f in "$win_host" "$win_dll" "$linux_host" "$linux_so"; do
    [[ -f "$f" ]] || fail "missing $f (build both presets: cmake --build --preset linux; cmake --build --preset windows)"
done

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
    if command -v "$candidate" >/dev/null; then wine="$(command -v "$candidate")"; break; fi
done
[[ -n "$wine" ]] || fail "wine64 not found (Debian package wine64)"
wineserver="$(command -v wineserver || true)"
[[ -n "$wineserver" ]] || fail "wineserver not found"

# Wine sees the Unix file system as drive Z:.
windows_path() {
    local absolute
    absolute="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
    printf 'Z:%s' "${absolute//\//\\}"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/quirra-wine.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers in the fresh prefix
unset DISPLAY WAYLAND_DISPLAY               # a console program; no window is ever opened

cleanup() {
    if [[ -d "$WINEPREFIX" ]]; then
        "$wineserver" -k >/dev/null 2>&1 || true
        "$wineserver" -w >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$linux_host" info "$linux_so" >"$work/linux.txt" 2>"$work/linux.err" ||
    { cat "$work/linux.err" >&2; fail "quirra-host info failed on $linux_so"; }
[[ -s "$work/linux.txt" ]] || fail "quirra-host info printed nothing for $linux_so"

mkdir -p "$WINEPREFIX"
timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
    { cat "$work/wineboot.log" >&2; fail "could not create a Wine prefix"; }
"$wineserver" -w

status=0
timeout 300 "$wine" "$win_host" info "$(windows_path "$win_dll")" >"$work/wine.txt" 2>"$work/wine.err" || status=$?
if (( status != 0 )); then
    cat "$work/wine.err" >&2
    fail "quirra-host.exe info exited with status $status under Wine"
fi

tr -d '\r' <"$work/wine.txt" >"$work/wine-lf.txt"
if ! diff -u --label "Linux: quirra-host info $(basename "$linux_so")" --label "Wine: quirra-host.exe info $(basename "$win_dll")" \
        "$work/linux.txt" "$work/wine-lf.txt" >"$work/diff.txt"; then
    cat "$work/diff.txt" >&2
    fail "the Windows plugin reports a different identity or parameter table than the Linux plugin"
fi

echo "wine_info: OK: $(basename "$win_dll") under Wine reports the same $(wc -l <"$work/linux.txt") lines of identity and parameters as $(basename "$linux_so")"
