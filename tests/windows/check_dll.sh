#!/usr/bin/env bash
# Checks the Windows plugin's binary tables: a PE32+ x86-64 DLL that exports exactly plugMain
# and SetLogCallback and imports only DLLs that every Windows installation has.
#   usage: tests/windows/check_dll.sh [path/to/QuirraPDF.dll]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
dll="${1:-$root/build/windows/QuirraPDF.dll}"
objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"

fail() {
    echo "check_dll: FAIL: $*" >&2
    exit 1
}

[[ -f "$dll" ]] || fail "no such file: $dll (build it with: cmake --preset windows && cmake --build --preset windows)"
command -v "$objdump" >/dev/null || fail "$objdump not found (Debian package binutils-mingw-w64-x86-64)"

headers="$("$objdump" -p "$dll")" || fail "$objdump could not read $dll"

grep -q "file format pei-x86-64" <<<"$headers" || fail "$dll is not a PE32+ x86-64 file"
# IMAGE_FILE_DLL (0x2000) in the COFF characteristics.
characteristics="$(awk '/^Characteristics/ {sub(/^0x/, "", $2); print $2; exit}' <<<"$headers")"
[[ -n "$characteristics" ]] && (( (16#$characteristics & 0x2000) != 0 )) || fail "$dll is not a DLL (characteristics 0x$characteristics)"

# Exported names: the lines "[   n] name" of the name pointer table.
exports="$(awk '
    /^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
    inside && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ {sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print; next}
    inside {inside = 0}
' <<<"$headers" | sort -u)"
expected_exports="$(printf '%s\n' SetLogCallback plugMain | sort -u)"
if [[ "$exports" != "$expected_exports" ]]; then
    echo "check_dll: exports found:" >&2
    sed 's/^/    /' <<<"${exports:-<none>}" >&2
    fail "$dll must export exactly plugMain and SetLogCallback"
fi
# No ordinal-only exports either: the address table holds exactly the two named entries.
address_count="$(awk '/^[[:space:]]*Export Address Table[[:space:]]+[0-9a-fA-F]+$/ {print $NF; exit}' <<<"$headers")"
[[ -z "$address_count" ]] || (( 16#$address_count == 2 )) || fail "$dll has $((16#$address_count)) export addresses, expected 2"

# Imported DLLs against the allow-list of Windows system libraries (names compared in lower case).
allowed_re='^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|opengl32|gdi32|user32|advapi32|shell32|ole32|bcrypt|ntdll)\.dll$'
imports="$(awk -F': ' '/DLL Name:/ {print $2}' <<<"$headers" | tr -d '\r' | sort -u)"
[[ -n "$imports" ]] || fail "$dll has no import table (expected KERNEL32 at least)"
bad=""
while IFS= read -r name; do
    lower="$(tr '[:upper:]' '[:lower:]' <<<"$name")"
    [[ "$lower" =~ $allowed_re ]] || bad+="    $name"$'\n'
done <<<"$imports"
if [[ -n "$bad" ]]; then
    printf 'check_dll: imports that are not Windows system DLLs (link them statically):\n%s' "$bad" >&2
    fail "$dll imports libraries a Windows machine does not have"
fi

echo "check_dll: OK: $(basename "$dll") exports plugMain and SetLogCallback; imports $(tr '\n' ' ' <<<"$imports")"
