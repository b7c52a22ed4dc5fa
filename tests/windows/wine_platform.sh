#!/usr/bin/env bash
# Builds platform_check.exe and platform_probe.dll from the plugin's Win32 helper sources with
# the mingw-w64 compiler and runs the check under Wine in a throw-away prefix. The probe DLL
# lives in a folder with a non-ASCII name, away from the program, so moduleFolder, pinning and
# library loading are seen from inside a real DLL. Runs in the shared Wine prefix of
# run_wine_tests.sh, or alone in a throw-away one.
#   usage: tests/windows/wine_platform.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

source "$here/wine_env.sh"
fail() { wine_fail "$@"; }

mingw_setup "$root"
wine_setup wine_platform

flags=("${mingw_flags[@]}")
sources=("$root/src/doc/platform_win32.cpp" "$root/src/doc/folder_listing.cpp" "$root/src/doc/progress.cpp" "$root/src/doc/text.cpp"
         "$root/src/doc/folder_watch.cpp" "$root/src/doc/folder_watch_win32.cpp")
probe_folder="$work/lib caf$(printf '\xc3\xa9')"
mkdir -p "$work/bin" "$probe_folder" "$work/data"
"$cxx" "${flags[@]}" -municode -o "$work/bin/platform_check.exe" "$here/platform_check.cpp" "${sources[@]}" ||
    fail "could not build platform_check.exe"
"$cxx" "${flags[@]}" -shared -o "$probe_folder/platform_probe.dll" "$here/platform_probe.cpp" "${sources[@]}" ||
    fail "could not build platform_probe.dll"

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
