#!/usr/bin/env bash
# Runs every fuzz target briefly: first over its seed corpus (regression cases included), then
# SECONDS_EACH of fuzzing. New inputs go to BUILD/fuzz-corpus/<target>, crashes to
# BUILD/fuzz-artifacts/; the seed folders in the repository are only read.
# The mutations follow a fixed seed (FUZZ_SEED, 1 unless set; 0 draws one), so a short run on a
# fresh tree takes the same path every time and a slower machine only stops earlier on it; a
# unit is a failure after FUZZ_TIMEOUT seconds (120 unless set).
#   fuzz/run.sh BUILD_FOLDER [SECONDS_EACH] [TARGET...]
set -euo pipefail
build=${1:?usage: fuzz/run.sh BUILD_FOLDER [SECONDS_EACH] [TARGET...]}
seconds=${2:-20}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for folder in "$here"/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/../tests/sanitizers/lsan.supp:${LSAN_OPTIONS:-}"
mkdir -p "$build/fuzz-artifacts"
status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz_$target"
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz-artifacts/$target.log"
  options=()
  [ "$target" = exif ] && options+=(-max_len=131072)  # a JPEG head with a whole APP1 segment (64 KiB at most)
  # Mutants of the explosive seeds (a form drawing itself) each run until their render child is
  # stopped at its limit, some 0.2 s against 1 ms for most inputs: picked less often, they no
  # longer take most of the run.
  [ "$target" = pdf_open ] && options+=(-entropic_scale_per_exec_time=1)
  echo "== fuzz_$target: ${seconds}s over $here/corpus/$target"
  if "$binary" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -timeout="${FUZZ_TIMEOUT:-120}" -rss_limit_mb=3072 -print_final_stats=1 "${options[@]}" \
       -artifact_prefix="$build/fuzz-artifacts/$target-" "$work" "$here/corpus/$target" >"$log" 2>&1; then
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb|renders_stopped_at_a_limit)" "$log" | tr '\n' ' '
    echo
  else
    echo "fuzz_$target FAILED (log: $log):"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
