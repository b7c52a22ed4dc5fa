# Sourced by the Wine tests: finds Wine, and sets up (or joins) the Wine prefix and the X
# display they run in. run_wine_tests.sh makes one prefix and one Xvfb for all of them and
# exports QUIRRA_WINE_SHARED=1; a test run on its own makes its own and removes it on exit.
#
#   wine_setup NAME [display]   sets $wine, $wineserver, $work (a scratch folder) and
#                               WINEPREFIX; with "display", DISPLAY names a running X server
#   windows_path PATH           the Windows form (Z:\...) of an absolute or relative path
#   wine_fail MESSAGE           "NAME: FAIL: MESSAGE" on stderr, exit status 1
# Rules kept here: WINEDEBUG=-all, the wineserver is ended (-k, then -w) before Xvfb, and
# Xvfb is ended by its process id.

wine_fail() {
    echo "${wine_test_name:-wine}: FAIL: $*" >&2
    exit 1
}

windows_path() {
    local absolute
    absolute="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
    printf 'Z:%s' "${absolute//\//\\}"
}

wine_find() {
    wine=""
    for candidate in wine64 /usr/lib/wine/wine64 wine; do
        if command -v "$candidate" >/dev/null; then wine="$(command -v "$candidate")"; break; fi
    done
    [[ -n "$wine" ]] || wine_fail "wine64 not found (Debian package wine64)"
    wineserver="$(command -v wineserver || true)"
    [[ -n "$wineserver" ]] || wine_fail "wineserver not found (Debian package wine)"
}

# Starts Xvfb on a free display (chosen by Xvfb through -displayfd); sets DISPLAY, xvfb_pid.
xvfb_start() {
    command -v Xvfb >/dev/null || wine_fail "Xvfb not found (Debian package xvfb)"
    local fifo="$1/displayfd" number=""
    mkfifo "$fifo"
    Xvfb -displayfd 7 -screen 0 1280x1024x24 -nolisten tcp 7>"$fifo" >"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 20 number <"$fifo" || true
    rm -f "$fifo"
    [[ -n "$number" ]] || { cat "$1/xvfb.log" >&2; wine_fail "Xvfb did not start"; }
    export DISPLAY=":$number"
}

xvfb_stop() {
    if [[ -n "${xvfb_pid:-}" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
}

wineserver_stop() {
    if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
        "$wineserver" -k >/dev/null 2>&1 || true
        "$wineserver" -w >/dev/null 2>&1 || true
    fi
}

wine_prefix_create() {
    mkdir -p "$WINEPREFIX"
    timeout 300 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
        { cat "$work/wineboot.log" >&2; wine_fail "could not create a Wine prefix"; }
    "$wineserver" -w
}

wine_cleanup_own() {
    wineserver_stop
    xvfb_stop
    rm -rf "$work"
}

wine_setup() {
    wine_test_name="$1"
    local wants_display="${2:-}"
    wine_find
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers in a fresh prefix
    export LC_ALL=C.UTF-8                      # Wine turns UTF-8 arguments into UTF-16 by the locale
    work="$(mktemp -d "${TMPDIR:-/tmp}/quirra-$1.XXXXXX")"
    if [[ "${QUIRRA_WINE_SHARED:-}" == 1 && -n "${WINEPREFIX:-}" ]]; then
        trap 'rm -rf "$work"' EXIT
        [[ -z "$wants_display" || -n "${DISPLAY:-}" ]] || wine_fail "the shared run gave no X display"
        return 0
    fi
    export WINEPREFIX="$work/prefix"
    trap wine_cleanup_own EXIT
    if [[ -n "$wants_display" ]]; then
        xvfb_start "$work"
    else
        unset DISPLAY WAYLAND_DISPLAY
    fi
    wine_prefix_create
}

# The mingw-w64 compiler (cxx) and the flags (mingw_flags) the console checks are built with from
# the plugin's own sources, statically linked so that Wine needs no DLL of the compiler's.
mingw_setup() {
    local root="$1"
    cxx="${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
    command -v "$cxx" >/dev/null || wine_fail "$cxx not found (Debian package g++-mingw-w64-x86-64-posix)"
    mingw_flags=(-std=c++20 -O1 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX
                 -I"$root/src" -static -static-libgcc -static-libstdc++)
}
