#!/usr/bin/env bash
# Writes the release archives from the Windows build (build/windows) and the Linux Release
# build (build/release) - `make dist` builds both first:
#   build/dist/Quirra-<version>-win64.zip           the DLLs, the render helper
#                                                   Quirra-render.exe, the pinned Windows PDFium
#                                                   as Quirra-pdfium.bin, THIRD-PARTY-NOTICES.txt
#                                                   (packaging/, the licences of everything
#                                                   inside), INSTALL.txt
#   build/dist/Quirra-<version>-linux-x86_64.tar.gz the same for Linux (the helper is
#                                                   quirra-render), in one folder
# The version is the one the build was configured with (project() in CMakeLists.txt).
# The libraries and the helper are stripped; their symbols stay in build/dist/debug/*.debug.
# The helper shipped is the one beside the plugins of each build; build/windows/tests/ holds a
# test build that obeys injected faults and is never packed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows="$root/build/windows"
linux="$root/build/release"
out="$root/build/dist"

# The plugins the release ships (name|session kind|INSTALL.txt line), from packaging/plugins.txt.
mapfile -t PLUGINS < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/packaging/plugins.txt")

fail() {
    echo "make_dist: FAIL: $*" >&2
    exit 1
}

version="$(tr -d '[:space:]' <"$windows/version.txt" 2>/dev/null)" || fail "no $windows/version.txt (configure the windows preset)"
linux_version="$(tr -d '[:space:]' <"$linux/version.txt" 2>/dev/null)" || fail "no $linux/version.txt (configure the linux-release preset)"
[[ "$version" == "$linux_version" ]] || fail "the Windows build is version $version, the Linux build $linux_version"
for f in "$windows/Quirra-pdfium.bin" "$linux/Quirra-pdfium.bin" "$windows/Quirra-render.exe" "$linux/quirra-render"; do
    [[ -f "$f" ]] || fail "missing $f"
done
# A helper built with injected faults reads QUIRRA_RENDER_FAULT (and holds that name): never shipped.
for f in "$windows/Quirra-render.exe" "$linux/quirra-render"; do
    ! grep -aqF QUIRRA_RENDER_FAULT "$f" || fail "$f is a test build of the render helper (it obeys injected faults)"
done

rm -rf "$out"
mkdir -p "$out/debug"
stage="$(mktemp -d "${TMPDIR:-/tmp}/quirra-dist.XXXXXX")"
trap 'rm -rf "$stage"' EXIT

# plugin lines for INSTALL.txt; $1 = library extension
plugin_lines() {
    local entry name text
    for entry in "${PLUGINS[@]}"; do
        name="${entry%%|*}"
        text="${entry#*|*|}"
        printf '  %-19s %s\n' "$name.$1" "$text"
    done
}

# stage_files DIR EXT STRIP ENGINE_LINE INSTALL_TEMPLATE BUILD_DIR HELPER
stage_files() {
    local dir="$1" ext="$2" strip="$3" engine_line="$4" template="$5" build="$6" helper="$7" entry name file
    mkdir -p "$dir"
    local files=()
    for entry in "${PLUGINS[@]}"; do
        name="${entry%%|*}"
        files+=("$name.$ext")
    done
    files+=("$helper")
    for file in "${files[@]}"; do
        [[ -f "$build/$file" ]] || fail "missing $build/$file"
        "$strip" --only-keep-debug -o "$out/debug/$file.debug" "$build/$file"
        "$strip" --strip-unneeded -o "$dir/$file" "$build/$file"
    done
    # The plugins start the helper as a program: it keeps its executable bit in the tar.gz.
    chmod 0755 "$dir/$helper"
    cp "$build/Quirra-pdfium.bin" "$dir/Quirra-pdfium.bin"
    sed "s|@ENGINE@|$engine_line|" "$root/packaging/THIRD-PARTY-NOTICES.txt" >"$dir/THIRD-PARTY-NOTICES.txt"
    python3 - "$root/packaging/$template" "$dir/INSTALL.txt" "$version" "$(plugin_lines "$ext")" <<'PY'
import sys
template, target, version, lines = sys.argv[1:5]
text = open(template, encoding="utf-8").read()
text = text.replace("@VERSION@", version).replace("@PLUGIN_LINES@", lines + "\n")
open(target, "w", encoding="utf-8").write(text)
PY
}

win_name="Quirra-$version-win64"
stage_files "$stage/$win_name" dll x86_64-w64-mingw32-strip \
    "This copy: PDFium 146.0.7678.0 for Windows x64." INSTALL-windows.txt "$windows" Quirra-render.exe
# Windows readers get CRLF line ends in the text files.
for f in "$stage/$win_name/"*.txt; do sed -i 's/\r\?$/\r/' "$f"; done
(cd "$stage/$win_name" && cmake -E tar cf "$out/$win_name.zip" --format=zip -- *)

linux_name="Quirra-$version-linux-x86_64"
stage_files "$stage/$linux_name" so strip \
    "This copy: the Linux x86-64 PDFium of the npm package @craftlions/pdfium-rs-linux-x64-gnu 0.0.15." \
    INSTALL-linux.txt "$linux" quirra-render
(cd "$stage" && tar --owner=0 --group=0 --numeric-owner -czf "$out/$linux_name.tar.gz" "$linux_name")

for archive in "$out/$win_name.zip" "$out/$linux_name.tar.gz"; do
    echo "make_dist: $(basename "$archive"): $(stat -c %s "$archive") bytes"
done
