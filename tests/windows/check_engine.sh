#!/usr/bin/env bash
# Checks the Windows PDF engine that ships beside QuirraPDF.dll, and the hash checks that put
# it there:
#   - the file is the pinned image (sha256, size), a PE32+ x86-64 DLL exporting the fifteen
#     PDFium entry points the plugin requires and the six of its form layer, and importing only
#     KERNEL32, ADVAPI32, GDI32 and USER32;
#   - tools/fetch_windows_pdfium.sh refuses a tarball whose integrity differs and does not
#     trust a cached image that was altered, leaving no engine behind;
#   - tools/cut_pe_image.py finds the image among other bytes by its PE header, and refuses it
#     when one byte of it differs.
#   usage: tests/windows/check_engine.sh [path/to/Quirra-pdfium.bin]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
engine="${1:-$root/build/windows/Quirra-pdfium.bin}"
objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
fetch="$root/tools/fetch_windows_pdfium.sh"
cut="$root/tools/cut_pe_image.py"

fail() {
    echo "check_engine: FAIL: $*" >&2
    exit 1
}

eval "$(grep -E '^(IMAGE_SHA256|IMAGE_SIZE)=' "$fetch")"
[[ -f "$engine" ]] || fail "no such file: $engine (the Windows build fetches it)"
[[ "$(sha256sum "$engine" | cut -d' ' -f1)" == "$IMAGE_SHA256" ]] || fail "$engine is not the pinned image"
[[ "$(stat -c %s "$engine")" == "$IMAGE_SIZE" ]] || fail "$engine is not $IMAGE_SIZE bytes"

headers="$("$objdump" -p "$engine")" || fail "$objdump could not read $engine"
grep -q "file format pei-x86-64" <<<"$headers" || fail "$engine is not a PE32+ x86-64 file"
for entry in FPDF_InitLibraryWithConfig FPDF_LoadCustomDocument FPDF_GetLastError FPDF_CloseDocument \
             FPDF_GetPageCount FPDF_GetPageSizeByIndexF FPDF_LoadPage FPDF_ClosePage FPDFBitmap_CreateEx \
             FPDFBitmap_Destroy FPDFBitmap_FillRect FPDF_RenderPageBitmap FPDF_RenderPageBitmap_Start \
             FPDF_RenderPage_Continue FPDF_RenderPage_Close; do
    grep -qE "^[[:space:]]*\[[[:space:]]*[0-9]+\] $entry\$" <<<"$headers" || fail "$engine does not export $entry"
done
# The form layer is optional to the plugin, but the shipped engine must have it: without it
# filled-in forms play as empty boxes.
for entry in FPDFDOC_InitFormFillEnvironment FPDFDOC_ExitFormFillEnvironment FORM_OnAfterLoadPage \
             FORM_OnBeforeClosePage FPDF_FFLDraw FPDF_SetFormFieldHighlightAlpha; do
    grep -qE "^[[:space:]]*\[[[:space:]]*[0-9]+\] $entry\$" <<<"$headers" || fail "$engine does not export $entry (forms)"
done
imports="$(awk -F': ' '/DLL Name:/ {print toupper($2)}' <<<"$headers" | tr -d '\r' | sort -u | tr '\n' ' ')"
[[ "$imports" == "ADVAPI32.DLL GDI32.DLL KERNEL32.DLL USER32.DLL " ]] || fail "$engine imports $imports"

work="$(mktemp -d "${TMPDIR:-/tmp}/quirra-check-engine.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The fetch script against bad inputs: (case, cached image, tarball), each must fail with its
# message and leave no engine at the destination.
head -c 4096 /dev/urandom >"$work/other.tgz"
cp "$engine" "$work/altered.dll"
printf '\x00' | dd of="$work/altered.dll" bs=1 seek=4096 conv=notrunc status=none
cases=(
    "tarball-with-other-bytes|none|$work/other.tgz|tarball integrity mismatch"
    "altered-cached-image|$work/altered.dll|$work/other.tgz|tarball integrity mismatch"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r label cached tarball message <<<"$entry"
    cache="$work/cache-$label"
    mkdir -p "$cache"
    [[ "$cached" == none ]] || cp "$cached" "$cache/pdfium.dll"
    status=0
    QUIRRA_WIN_PDFIUM_CACHE="$cache" QUIRRA_WIN_PDFIUM_TARBALL="$tarball" \
        "$fetch" "$work/out-$label/Quirra-pdfium.bin" >"$work/$label.txt" 2>&1 || status=$?
    (( status != 0 )) || fail "$label: the fetch script accepted it"
    grep -q "$message" "$work/$label.txt" || { cat "$work/$label.txt" >&2; fail "$label: no \"$message\" message"; }
    [[ ! -e "$work/out-$label/Quirra-pdfium.bin" && ! -e "$cache/pdfium.dll" ]] ||
        fail "$label: an unchecked engine was left behind"
done

# The cutter: the image between other bytes is found by its header; one changed byte is refused.
{ head -c 100003 /dev/urandom; printf 'MZ'; cat "$engine"; head -c 5000 /dev/urandom; } >"$work/container.bin"
python3 "$cut" "$work/container.bin" "$work/cut.dll" --sha256 "$IMAGE_SHA256" --size "$IMAGE_SIZE" >/dev/null ||
    fail "cut_pe_image.py did not find the image inside other bytes"
cmp -s "$work/cut.dll" "$engine" || fail "cut_pe_image.py cut different bytes"
{ head -c 100003 /dev/urandom; cat "$work/altered.dll"; } >"$work/altered-container.bin"
if python3 "$cut" "$work/altered-container.bin" "$work/bad.dll" --sha256 "$IMAGE_SHA256" >"$work/cut.txt" 2>&1; then
    fail "cut_pe_image.py accepted an image with a changed byte"
fi
grep -q "no PE image in .* has sha256 $IMAGE_SHA256" "$work/cut.txt" || { cat "$work/cut.txt" >&2; fail "cut_pe_image.py gave no clear message"; }
[[ ! -e "$work/bad.dll" ]] || fail "cut_pe_image.py wrote an image that does not match"

echo "check_engine: OK: $(basename "$engine") is the pinned PDFium ($IMAGE_SIZE bytes), exports the 15 entry points and the 6 of forms, imports $imports; altered inputs are refused"
