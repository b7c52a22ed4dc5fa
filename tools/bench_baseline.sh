#!/usr/bin/env bash
# Builds the frames benchmark of this tree against the plugin code of another git revision and
# writes that build's table, for `quirra_frames_bench --baseline`:
#   tools/bench_baseline.sh REVISION OUT.md [bench options...]
# The revision's tree is unpacked once into build/bench/baseline-<revision>; the benchmark's own
# files (frames_bench.cpp and every header of bench/ and tools/ it includes, followed through
# their includes) are copied from this tree before each run, and the build is brought up to date,
# so a changed benchmark is rebuilt and an unchanged one costs nothing.
set -euo pipefail
revision=$1 out=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/baseline-$(git -C "$root" rev-parse --short "$revision")"

# The benchmark's files: frames_bench.cpp and its quoted includes that live in bench/ or tools/.
shared=()
pending=(bench/frames_bench.cpp)
while ((${#pending[@]})); do
  file=${pending[0]}
  pending=("${pending[@]:1}")
  [[ " ${shared[*]} " == *" $file "* ]] && continue
  shared+=("$file")
  while read -r included; do
    candidate=$(realpath -m --relative-to="$root" "$root/$(dirname "$file")/$included")
    [[ "$candidate" == bench/* || "$candidate" == tools/* ]] && [[ -f "$root/$candidate" ]] && pending+=("$candidate")
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$root/$file")
done

if [ ! -f "$work/CMakeLists.txt" ]; then
  rm -rf "$work" && mkdir -p "$work"
  git -C "$root" archive "$revision" | tar -x -C "$work"
  [ -d "$root/third_party/pdfium/node_modules" ] && cp -r "$root/third_party/pdfium/node_modules" "$work/third_party/pdfium/"
fi
for file in "${shared[@]}"; do
  # Copied only when it differs, so that an unchanged file keeps its time and is not rebuilt.
  if ! cmp -s "$root/$file" "$work/$file"; then
    mkdir -p "$(dirname "$work/$file")"
    cp "$root/$file" "$work/$file"
    echo "bench_baseline.sh: $file taken from this tree"
  fi
done
# The picture libraries: this tree's build when the revision pins the same sources, else its own.
if [ -x "$work/tools/build_picture_libs.sh" ] && [ ! -d "$work/build/picture-libs/linux" ]; then
  if cmp -s "$root/third_party/picture-libs/sources.lock" "$work/third_party/picture-libs/sources.lock" &&
    [ -d "$root/build/picture-libs/linux" ]; then
    mkdir -p "$work/build/picture-libs"
    cp -r "$root/build/picture-libs/linux" "$work/build/picture-libs/"
  else
    "$work/tools/build_picture_libs.sh" linux
  fi
fi
(cd "$work" && { [ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null; } &&
  cmake --build --preset linux --target quirra_frames_bench)
MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 "$work/build/linux/bench/quirra_frames_bench" --out "$out" "$@"
