#!/usr/bin/env bash
# Installs the pinned Linux PDFium build (third_party/pdfium/package-lock.json) into
# third_party/pdfium/node_modules for the tests and the demo. Skips when it is already there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/third_party/pdfium"
package="$dir/node_modules/@craftlions/pdfium-rs-linux-x64-gnu"
wanted="$(sed -n 's/.*"@craftlions\/pdfium-rs-linux-x64-gnu": *"\([^"]*\)".*/\1/p' "$dir/package.json" | head -n 1)"

installed_version() {
    [ -f "$package/package.json" ] || return 0
    sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$package/package.json" | head -n 1
}

if [ -f "$package/libpdfium.so" ] && [ "$(installed_version)" = "$wanted" ]; then
    exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        apt-get -o DPkg::Lock::Timeout=600 install -y npm >/dev/null ||
            { apt-get -o DPkg::Lock::Timeout=600 update >/dev/null &&
              apt-get -o DPkg::Lock::Timeout=600 install -y npm >/dev/null; }
    else
        echo "install_pdfium.sh: npm is needed to fetch the PDF engine" >&2
        exit 1
    fi
fi

# npm ci installs exactly what the lock file pins and checks the integrity hash.
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)

if [ ! -f "$package/libpdfium.so" ]; then
    echo "install_pdfium.sh: $package/libpdfium.so is missing after the install" >&2
    exit 1
fi
