#!/usr/bin/env bash
# Plays a short session on a Windows plugin in the Windows build of the host tool under Wine
# and Xvfb (WGL core context on Mesa), and compares its last frame with the Linux plugin's
# frame of the same session: page bounds exact, colours within a few levels. The plugin, its
# render helper and what it plays lie in folders whose names have spaces and non-ASCII letters.
# The PDF session runs the test build of the helper, told to crash on the second page: that page
# shows its card on both systems, and the third page comes from a helper started again.
#   usage: tests/windows/wine_session.sh NAME KIND
#     NAME  the library's name without extension: build/windows/NAME.dll, build/linux/NAME.so
#     KIND  pdf       the demo talk (text, charts), with the Windows PDF engine beside the DLL
#           pictures  a folder of a PNG, a JPEG and a WebP (no engine), each compared
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
name="${1:?usage: wine_session.sh NAME KIND}"
kind="${2:?usage: wine_session.sh NAME KIND}"
win_host="$root/build/windows/host/quirra-host.exe"
win_dll="$root/build/windows/$name.dll"
win_engine="$root/build/windows/Quirra-pdfium.bin"
win_helper="$root/build/windows/Quirra-render.exe"
win_test_helper="$root/build/windows/tests/Quirra-render.exe"
linux_host="$root/build/linux/host/quirra-host"
linux_so="$root/build/linux/$name.so"
fixtures="$root/build/linux/quirra_make_fixtures"

source "$here/wine_env.sh"
fail() { wine_fail "$@"; }

for f in "$win_host" "$win_dll" "$win_helper" "$win_test_helper" "$linux_host" "$linux_so" "$fixtures"; do
    [[ -f "$f" ]] || fail "missing $f (build both presets)"
done
wine_setup "wine_session_$name" display

umlaut="$(printf '\xc3\xbc')"
plugins="$work/Plug-ins f${umlaut}r Quirra"
show="$work/Show n${umlaut}mmer 1"
mkdir -p "$plugins" "$show"
cp "$win_dll" "$plugins/"

case "$kind" in
    pdf)
        [[ -f "$win_engine" ]] || fail "missing $win_engine (the Windows build puts it there)"
        cp "$win_engine" "$plugins/Quirra-pdfium.bin"
        cp "$win_test_helper" "$plugins/Quirra-render.exe"
        export QUIRRA_RENDER_FAULT="crash:1"
        "$fixtures" "$work" >/dev/null || fail "quirra_make_fixtures failed"
        cp "$work/demo-deck.pdf" "$show/Opening deck ${umlaut}.pdf"
        content="Opening deck ${umlaut}.pdf"
        position="Page"
        steps=3
        ;;
    pictures)
        cp "$win_helper" "$plugins/Quirra-render.exe"
        "$fixtures" --pictures "$show/Pictures ${umlaut}" >/dev/null || fail "quirra_make_fixtures --pictures failed"
        content="Pictures ${umlaut}/slide 1.png"   # a picture: its folder plays
        position="Slide"
        steps=3
        ;;
    *) fail "unknown kind $kind" ;;
esac

# Waits for the first position, runs half a second, writes the frame; then each further step.
{
    printf 'size 640 360\ncreate\nset Margin 0.1\nset Shadow 0.5\nset Transition Cut\n'
    printf 'set File "%s"\nuntil display %s "1 / " 60\nprint name %s\nrun 0.5\npng frame-1.png\n' \
        "$content" "$position" "$position"
    for ((i = 2; i <= steps; i++)); do
        printf 'event Next %s\nuntil display %s "%d / " 60\nprint name %s\nrun 0.5\npng frame-%d.png\n' \
            "$position" "$position" "$i" "$position" "$i"
    done
    printf 'destroy\n'
} >"$show/session.txt"

export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410

"$linux_host" play "$linux_so" "$show/session.txt" >"$work/linux.txt" 2>&1 ||
    { cat "$work/linux.txt" >&2; fail "the Linux session on $name.so failed"; }
for ((i = 1; i <= steps; i++)); do mv "$show/frame-$i.png" "$work/linux-$i.png"; done

started=$SECONDS
status=0
timeout 300 "$wine" "$win_host" play "$(windows_path "$plugins/$name.dll")" "$(windows_path "$show/session.txt")" \
    >"$work/wine.txt" 2>&1 || status=$?
tr -d '\r' <"$work/wine.txt" | sed "s/^/    /"
(( status == 0 )) || fail "quirra-host.exe play on $name.dll exited with status $status under Wine"
grep -q "display name \"$position\" = \"$position 1 / " "$work/wine.txt" || fail "$name.dll never showed \"$position 1 / N\""
if [[ "$kind" == pdf ]]; then
    # The test helper crashed on the second page: that page alone failed, and the third came.
    grep -q "This page is too complex to show: Page 2" "$work/wine.txt" ||
        fail "$name.dll did not show the second page as too complex after its helper crashed"
    grep -q "display name \"Page\" = \"Page 3 / " "$work/wine.txt" || fail "$name.dll did not go on to page 3"
fi
for ((i = 1; i <= steps; i++)); do
    [[ -f "$show/frame-$i.png" ]] || fail "frame $i not written under Wine"
    python3 "$here/compare_frames.py" "$work/linux-$i.png" "$show/frame-$i.png" --max-level 6 --max-share 2 ||
        fail "frame $i of $name.dll under Wine differs from the Linux frame"
done
echo "wine_session: OK: $name.dll played a $kind session under Wine in $((SECONDS - started)) s"
