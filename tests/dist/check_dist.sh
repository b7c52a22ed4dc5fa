#!/usr/bin/env bash
# Checks the release archives of `make dist`:
#   - each holds exactly the plugins, the render helper (Quirra-render.exe, quirra-render),
#     Quirra-pdfium.bin, THIRD-PARTY-NOTICES.txt and INSTALL.txt (the zip at its top, the tar.gz
#     in one folder named like the archive), the Linux helper executable;
#   - the helpers are stripped and are not the test build (which obeys QUIRRA_RENDER_FAULT);
#     the Windows one is a PE32+ x86-64 program importing only the Windows DLLs it imports
#     today; the Linux one, run without arguments, ends at once with an error;
#   - the engines are the pinned ones, the Windows DLLs pass check_dll.sh, INSTALL.txt names
#     the version and every plugin;
#   - the notices name PDFium's authors and licence and this copy's engine, and have a section
#     for every library the build linked into the plugins (linked-libraries.txt of build/windows
#     and build/release; for a pinned one, naming the Debian package and version it was built
#     from) and for every library packaging/notices/libraries.txt puts inside that engine;
#   - the Linux plugin, unpacked as a user would, opens a PDF with the engine and the helper
#     beside it, in the helper (no "is missing" line), which ignores an injected fault.
#   usage: tests/dist/check_dist.sh
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
dist="$root/build/dist"
mapfile -t plugins < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/packaging/plugins.txt" | cut -d'|' -f1)

fail() {
    echo "check_dist: FAIL: $*" >&2
    exit 1
}

version="$(tr -d '[:space:]' <"$root/build/windows/version.txt")"
zip="$dist/Quirra-$version-win64.zip"
tgz="$dist/Quirra-$version-linux-x86_64.tar.gz"
[[ -f "$zip" ]] || fail "no $zip (make dist)"
[[ -f "$tgz" ]] || fail "no $tgz (make dist)"

work="$(mktemp -d "${TMPDIR:-/tmp}/quirra-check-dist.XXXXXX")"
trap 'rm -rf "$work"' EXIT

listing() {
    python3 - "$1" <<'PY'
import sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith(".zip"):
    names = zipfile.ZipFile(path).namelist()
else:
    names = [m.name + ("/" if m.isdir() else "") for m in tarfile.open(path).getmembers()]
print("\n".join(sorted(names)))
PY
}

expected_listing() {  # $1 = prefix, $2 = extension, $3 = the helper's file name
    { for p in "${plugins[@]}"; do echo "$1$p.$2"; done
      printf '%s\n' "$1INSTALL.txt" "$1THIRD-PARTY-NOTICES.txt" "$1Quirra-pdfium.bin" "$1$3"
      [[ -z "$1" ]] || echo "$1"; } | sort
}

win_helper="Quirra-render.exe"
linux_helper="quirra-render"
diff <(expected_listing "" dll "$win_helper") <(listing "$zip") >"$work/zip.diff" ||
    { cat "$work/zip.diff" >&2; fail "$(basename "$zip") does not hold what it should"; }
linux_folder="Quirra-$version-linux-x86_64/"
diff <(expected_listing "$linux_folder" so "$linux_helper") <(listing "$tgz") >"$work/tgz.diff" ||
    { cat "$work/tgz.diff" >&2; fail "$(basename "$tgz") does not hold what it should"; }
# The plugins start the helper as a program: everyone who unpacks the tar.gz may run it.
mode="$(python3 -c 'import sys, tarfile; print(tarfile.open(sys.argv[1]).getmember(sys.argv[2]).mode)' \
    "$tgz" "$linux_folder$linux_helper")"
(( (mode & 0111) == 0111 )) || fail "$linux_helper in $(basename "$tgz") has mode $(printf '%o' "$mode"), not executable by all"

mkdir -p "$work/win" && (cd "$work/win" && cmake -E tar xf "$zip")
tar -xzf "$tgz" -C "$work"
linux="$work/$linux_folder"

eval "$(grep -E '^IMAGE_SHA256=' "$root/tools/fetch_windows_pdfium.sh")"
[[ "$(sha256sum "$work/win/Quirra-pdfium.bin" | cut -d' ' -f1)" == "$IMAGE_SHA256" ]] ||
    fail "the zip's Quirra-pdfium.bin is not the pinned Windows PDFium"
cmp -s "$linux/Quirra-pdfium.bin" \
    "$root/third_party/pdfium/node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so" ||
    fail "the tar.gz's Quirra-pdfium.bin is not the pinned Linux PDFium"
for p in "${plugins[@]}"; do
    "$root/tests/windows/check_dll.sh" "$work/win/$p.dll" >/dev/null || fail "$p.dll of the zip fails check_dll.sh"
    grep -q "$p.dll" "$work/win/INSTALL.txt" || fail "the zip's INSTALL.txt does not name $p.dll"
    grep -q "$p.so" "$linux/INSTALL.txt" || fail "the tar.gz's INSTALL.txt does not name $p.so"
    file_info="$(readelf -S "$linux/$p.so")"
    ! grep -q "\.debug_info" <<<"$file_info" || fail "$p.so of the tar.gz carries debug info"
done

# The render helpers. The test build of the helper reads QUIRRA_RENDER_FAULT and holds that name;
# the shipped one must not. The Windows test build (build/windows/tests/) shows the mark is there
# to find.
fault_mark="QUIRRA_RENDER_FAULT"
test_helper="$root/build/windows/tests/$win_helper"
if [[ -f "$test_helper" ]]; then
    grep -aqF "$fault_mark" "$test_helper" ||
        fail "$test_helper does not hold \"$fault_mark\": this check cannot tell a test build from a shipped one"
fi
! grep -aqF "$fault_mark" "$work/win/$win_helper" || fail "the zip's $win_helper is the test build (it obeys $fault_mark)"
! grep -aqF "$fault_mark" "$linux/$linux_helper" || fail "the tar.gz's $linux_helper is the test build (it obeys $fault_mark)"

objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
headers="$("$objdump" -p "$work/win/$win_helper")" || fail "$objdump could not read the zip's $win_helper"
grep -q "file format pei-x86-64" <<<"$headers" || fail "the zip's $win_helper is not a PE32+ x86-64 file"
characteristics="$(awk '/^Characteristics/ {sub(/^0x/, "", $2); print $2; exit}' <<<"$headers")"
[[ -n "$characteristics" ]] && (( (16#$characteristics & 0x2000) == 0 && (16#$characteristics & 0x2) != 0 )) ||
    fail "the zip's $win_helper is not a program (characteristics 0x$characteristics)"
# What the helper imports today, all parts of every Windows installation; another DLL here is a
# choice to make on purpose (the GCC and mingw-w64 runtimes are linked in statically).
win_helper_imports="$(printf '%s\n' advapi32.dll kernel32.dll msvcrt.dll)"
imports="$(awk -F': ' '/DLL Name:/ {print $2}' <<<"$headers" | tr -d '\r' | tr '[:upper:]' '[:lower:]' | sort -u)"
[[ -n "$imports" ]] || fail "the zip's $win_helper has no import table"
unexpected="$(comm -23 <(echo "$imports") <(echo "$win_helper_imports"))"
[[ -z "$unexpected" ]] ||
    fail "the zip's $win_helper imports $(paste -sd' ' <<<"$unexpected") beyond $(paste -sd' ' <<<"$win_helper_imports")"
! "$objdump" -h "$work/win/$win_helper" | grep -q " \.debug" || fail "the zip's $win_helper carries debug info"

file_info="$(readelf -S "$linux/$linux_helper")" || fail "the tar.gz's $linux_helper is not an ELF file"
! grep -qE "\.debug_info|\.symtab" <<<"$file_info" || fail "the tar.gz's $linux_helper is not stripped"
# Started by hand, without the plugin's arguments, it says no at once (a hang ends in 10 s).
status=0
timeout 10 "$linux/$linux_helper" </dev/null >"$work/helper.txt" 2>&1 || status=$?
(( status != 0 )) || fail "the tar.gz's $linux_helper, run without arguments, exited 0"
(( status != 124 )) || fail "the tar.gz's $linux_helper, run without arguments, did not end within 10 s"
(( status < 128 )) || fail "the tar.gz's $linux_helper, run without arguments, ended by signal $((status - 128))"

# section NOTICES NAME: the text of the section "== NAME ==" (nothing when there is none), with
# the zip's CRLF line ends made LF.
section() {
    awk -v head="== $2 ==" '{sub(/\r$/, "")} $0 == head {on = 1; print; next} on && /^== .* ==$/ {exit} on {print}' "$1"
}

# check_notices NOTICES BUILD_DIR ENGINE_TAG ARCHIVE: the notices of ARCHIVE, made from BUILD_DIR.
check_notices() {
    local notices="$1" build="$2" tag="$3" what="the notices of $(basename "$4")" name package version origin text
    grep -q "The PDFium Authors" "$notices" && grep -q "Redistribution and use in source and binary forms" "$notices" ||
        fail "$what do not name PDFium's authors and licence"
    grep -q "^This copy: " "$notices" && ! grep -q "@ENGINE@" "$notices" || fail "$what do not say which engine this copy holds"
    [[ -f "$build/linked-libraries.txt" ]] || fail "no $build/linked-libraries.txt (configure that build)"
    local linked=0
    while IFS=$'\t' read -r name package version origin; do
        [[ -n "$name" && "$name" != \#* ]] || continue
        linked=$((linked + 1))
        text="$(section "$notices" "$name")"
        [[ -n "$text" ]] || fail "$what have no section for $name, which $(basename "$build") links"
        if [[ "$origin" == pinned* ]]; then
            grep -qF "$package $version" <<<"$text" ||
                fail "the $name section of $what is not for $package $version, which $(basename "$build") links (packaging/make_notices.py)"
        fi
    done <"$build/linked-libraries.txt"
    (( linked >= 5 )) || fail "$build/linked-libraries.txt lists $linked libraries"
    while IFS='|' read -r name where _; do
        [[ -n "$name" && "$name" != \#* && " $where " == *" $tag "* ]] || continue
        [[ -n "$(section "$notices" "$name")" ]] || fail "$what have no section for $name, inside that engine"
    done <"$root/packaging/notices/libraries.txt"
    # The DLLs carry code the Linux libraries link from the system (the GCC runtime, mingw-w64's).
    if [[ "$tag" == engine-windows ]]; then
        while IFS='|' read -r name where _; do
            [[ -n "$name" && "$name" != \#* && " $where " == *" windows-plugins "* ]] || continue
            [[ -n "$(section "$notices" "$name")" ]] || fail "$what have no section for $name, inside the DLLs"
        done <"$root/packaging/notices/libraries.txt"
    fi
}
check_notices "$work/win/THIRD-PARTY-NOTICES.txt" "$root/build/windows" engine-windows "$zip"
check_notices "$linux/THIRD-PARTY-NOTICES.txt" "$root/build/release" engine-linux "$tgz"
grep -q "Quirra $version for Windows" "$work/win/INSTALL.txt" || fail "the zip's INSTALL.txt does not name version $version"
grep -q $'\r$' "$work/win/INSTALL.txt" || fail "the zip's INSTALL.txt has no Windows line ends"
for text in "Quirra Slides" "Slide (no images)" "Resolume Avenue" "Quit Resolume"; do
    grep -qF "$text" "$work/win/INSTALL.txt" || fail "the zip's INSTALL.txt does not say \"$text\""
done
# Both name the helper, the card of a page past its limits and the line the plugins log when the
# helper is not beside them (as src/remote/lanes.cpp words it).
missing_line="$(grep -o 'is missing: documents are [^"]*' "$root/src/remote/lanes.cpp")" ||
    fail "src/remote/lanes.cpp has no line for a missing helper"
for text in "$win_helper" "This page is too complex to show" "$missing_line"; do
    grep -qF "$text" "$work/win/INSTALL.txt" || fail "the zip's INSTALL.txt does not say \"$text\""
done
for text in "$linux_helper" "This page is too complex to show" "$missing_line"; do
    grep -qF "$text" "$linux/INSTALL.txt" || fail "the tar.gz's INSTALL.txt does not say \"$text\""
done

# The Linux plugin as unpacked: a deck opens with the engine and the helper beside it. The page
# is drawn by that helper (the plugin logs a line when there is none), and the fault the test
# build would obey (crash on open: "Cannot open this PDF") does nothing to it.
"$root/build/linux/quirra_make_fixtures" "$work" >/dev/null
printf 'size 160 90\ncreate\nset File "%s"\nuntil display Page "1 / 12" 30\nexpect name Page "Page 1 / 12"\ndestroy\n' \
    "$work/deck-16x9.pdf" >"$work/open.txt"
QUIRRA_RENDER_FAULT=crash:open MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 \
    "$root/build/linux/host/quirra-host" play "$linux/QuirraPDF.so" "$work/open.txt" --fast >"$work/play.txt" 2>&1 ||
    { cat "$work/play.txt" >&2; fail "the unpacked QuirraPDF.so did not open a PDF"; }
! grep -F "$linux_helper" "$work/play.txt" >&2 || fail "the unpacked QuirraPDF.so did not use the $linux_helper beside it"

echo "check_dist: OK: $(basename "$zip") ($(stat -c %s "$zip") bytes) and $(basename "$tgz") ($(stat -c %s "$tgz") bytes)"
