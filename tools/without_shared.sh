#!/usr/bin/env bash
# Runs a command as it would run in a clone of the repository alone: the folder ../shared
# beside the repository (the real-world corpus and the design notes) is hidden from it.
#   usage: tools/without_shared.sh COMMAND [ARGS...]
#
# As root, the command runs in a private mount namespace where an empty folder is mounted over
# ../shared, so nothing in it can be read however a path is spelled; other processes still
# see it. Elsewhere QUIRRA_SHARED_FIXTURES points at an empty folder, which the test helpers
# honour (a weaker form, said on stderr).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shared="$root/../shared"
(( $# >= 1 )) || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

if [[ ! -e "$shared" ]]; then
    exec "$@"
fi

empty="$(mktemp -d "${TMPDIR:-/tmp}/quirra-no-shared.XXXXXX")"
trap 'rmdir "$empty" 2>/dev/null || true' EXIT
export QUIRRA_SHARED_FIXTURES="$empty/fixtures"

if [[ "$(id -u)" == 0 ]] && command -v unshare >/dev/null &&
   unshare --mount --propagation private true 2>/dev/null; then
    target="$(readlink -f "$shared")"
    status=0
    unshare --mount --propagation private -- bash -c '
        mount --bind "$1" "$2" || exit 125
        shift 2
        exec "$@"' hide "$empty" "$target" "$@" || status=$?
    (( status != 125 )) || { echo "without_shared: could not hide $shared" >&2; exit 1; }
    exit "$status"
fi

echo "without_shared: cannot hide $shared without root; only QUIRRA_SHARED_FIXTURES points away" >&2
"$@"
