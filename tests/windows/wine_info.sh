#!/usr/bin/env bash
# Loads the Windows plugin in the Windows build of the host tool under Wine and checks that
# it reports the same identity and parameter table as the Linux plugin in the Linux host.
# No GL context is involved. Runs in the shared Wine prefix of run_wine_tests.sh, or alone in
# a throw-away one.
#   usage: tests/windows/wine_info.sh [quirra-host.exe QuirraPDF.dll [quirra-host QuirraPDF.so]]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
win_host="${1:-$root/build/windows/host/quirra-host.exe}"
win_dll="${2:-$root/build/windows/QuirraPDF.dll}"
linux_host="${3:-$root/build/linux/host/quirra-host}"
linux_so="${4:-$root/build/linux/QuirraPDF.so}"

source "$root/tests/windows/wine_env.sh"
fail() { wine_fail "$@"; }

for f in "$win_host" "$win_dll" "$linux_host" "$linux_so"; do
    [[ -f "$f" ]] || fail "missing $f (build both presets: cmake --build --preset linux; cmake --build --preset windows)"
done

wine_setup wine_info

"$linux_host" info "$linux_so" >"$work/linux.txt" 2>"$work/linux.err" ||
    { cat "$work/linux.err" >&2; fail "quirra-host info failed on $linux_so"; }
[[ -s "$work/linux.txt" ]] || fail "quirra-host info printed nothing for $linux_so"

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
