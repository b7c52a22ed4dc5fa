#!/usr/bin/env bash
# Builds the frames benchmark of this tree against the plugin code of another git revision and
# writes that build's table, for `quirra_frames_bench --baseline`:
#   tools/bench_baseline.sh REVISION OUT.md [bench options...]
set -euo pipefail
revision=$1 out=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/baseline-$(git -C "$root" rev-parse --short "$revision")"
if [ ! -x "$work/build/linux/bench/quirra_frames_bench" ]; then
  rm -rf "$work" && mkdir -p "$work"
  git -C "$root" archive "$revision" | tar -x -C "$work"
  cp "$root/bench/frames_bench.cpp" "$work/bench/"
  [ -d "$root/third_party/pdfium/node_modules" ] && cp -r "$root/third_party/pdfium/node_modules" "$work/third_party/pdfium/"
  (cd "$work" && cmake --preset linux >/dev/null && cmake --build --preset linux --target quirra_frames_bench)
fi
MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 "$work/build/linux/bench/quirra_frames_bench" --out "$out" "$@"
