#!/usr/bin/env bash
# Every Wine test in one Wine prefix: first the console checks without an X display (the host
# tool's message when there is none, the plugins' identity tables, the Win32 helpers, child
# processes and shared memory), then, with the wineserver restarted under one Xvfb, a session on
# each plugin compared with its Linux frame. The prefix and Xvfb are removed at the end (wineserver ended before Xvfb).
#   usage: tests/windows/run_wine_tests.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/wine_env.sh"

# The plugins the release ships: "library name|what its session plays|...".
mapfile -t PLUGINS < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/packaging/plugins.txt")

begin=$SECONDS
wine_setup wine_tests
export QUIRRA_WINE_SHARED=1
echo "run_wine_tests: Wine prefix ready in $((SECONDS - begin)) s"

win_host="$root/build/windows/host/quirra-host.exe"
first="${PLUGINS[0]%%|*}"
printf 'size 64 64\ncreate\n' >"$work/create.txt"
status=0
timeout 120 "$wine" "$win_host" play "$(windows_path "$root/build/windows/$first.dll")" "$(windows_path "$work/create.txt")" \
    >"$work/no-display.txt" 2>&1 || status=$?
(( status != 0 )) || wine_fail "quirra-host.exe made a GL context without an X display"
grep -q "needs an X display" "$work/no-display.txt" ||
    { tr -d '\r' <"$work/no-display.txt" >&2; wine_fail "quirra-host.exe does not say that it needs an X display"; }
echo "run_wine_tests: OK: without an X display the host tool says that it needs one"

for plugin in "${PLUGINS[@]}"; do
    IFS='|' read -r name _ <<<"$plugin"
    "$here/wine_info.sh" "$win_host" "$root/build/windows/$name.dll" \
        "$root/build/linux/host/quirra-host" "$root/build/linux/$name.so"
done
"$here/wine_platform.sh"
"$here/wine_remote.sh"

wineserver_stop
xvfb_start "$work"
for plugin in "${PLUGINS[@]}"; do
    IFS='|' read -r name kind _ <<<"$plugin"
    "$here/wine_session.sh" "$name" "$kind"
done
wineserver_stop
xvfb_stop
echo "run_wine_tests: OK: all Wine tests in $((SECONDS - begin)) s"
