#!/usr/bin/env bash
# Builds remote_check.exe and the test child from the plugin's remote sources with the mingw-w64
# compiler, puts the child in a folder with spaces and letters beyond ASCII, and runs the check
# under Wine: a round trip, a crash seen as the child's end (no dialog, no hang), a kill, shared
# memory across the two processes. Runs in the shared Wine prefix of run_wine_tests.sh, or
# alone in a throw-away one.
#   usage: tests/windows/wine_remote.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

source "$here/wine_env.sh"
fail() { wine_fail "$@"; }

mingw_setup "$root"
wine_setup wine_remote

flags=("${mingw_flags[@]}" -I"$root/tests/child")
sources=("$root/src/remote/child_process_win32.cpp" "$root/src/remote/shared_memory_win32.cpp"
         "$root/src/remote/shared_memory.cpp" "$root/src/doc/platform_win32.cpp"
         "$root/src/doc/folder_listing.cpp" "$root/src/doc/progress.cpp" "$root/src/doc/text.cpp")
child_folder="$work/Quirra caf$(printf '\xc3\xa9') $(printf '\xe5\x86\x99\xe7\x9c\x9f')"
child="$child_folder/test child $(printf '\xc3\xa9').exe"
mkdir -p "$work/bin" "$child_folder"
"$cxx" "${flags[@]}" -municode -o "$work/bin/remote_check.exe" "$here/remote_check.cpp" "${sources[@]}" ||
    fail "could not build remote_check.exe"
"$cxx" "${flags[@]}" -o "$child" "$root/tests/child/test_child.cpp" "${sources[@]}" ||
    fail "could not build the test child"

status=0
timeout 300 "$wine" "$work/bin/remote_check.exe" "$(windows_path "$child")" \
    >"$work/check.txt" 2>"$work/check.err" || status=$?
tr -d '\r' <"$work/check.txt"
if (( status != 0 )); then
    tr -d "\r" <"$work/check.err" | head -c 4000 >&2
    fail "remote_check.exe under Wine: status $status"
fi
grep -q "^OK: 0 failure" "$work/check.txt" || fail "remote_check.exe did not finish"
echo "wine_remote: OK"
