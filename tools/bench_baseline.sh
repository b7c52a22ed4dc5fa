#!/usr/bin/env bash
# Builds the frames benchmark (or with --folder, the picture folder benchmark) of this tree
# against the plugin code of another git revision and writes that build's table, for the
# benchmark's --baseline:
#   tools/bench_baseline.sh [--folder] REVISION OUT.md [bench options...]
# The revision's tree is unpacked once into build/bench/baseline-<revision>; the benchmark's own
# files (its sources and every header of bench/ and tools/ they include, followed through their
# includes; for the folder benchmark also bench/CMakeLists.txt, which links its recorder in) are
# copied from this tree before each run, and the build is brought up to date, so a changed
# benchmark is rebuilt and an unchanged one costs nothing.
set -euo pipefail
program=quirra_frames_bench
sources=(bench/frames_bench.cpp)
if [ "${1:-}" = --folder ]; then
  program=quirra_folder_bench
  sources=(bench/folder_bench.cpp bench/legacy_pictures.cpp bench/legacy_folder_doc.cpp bench/render_log.cpp)
  shift
fi
revision=$1 out=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/baseline-$(git -C "$root" rev-parse --short "$revision")"

# The benchmark's files: its sources and their quoted includes that live in bench/ or tools/.
shared=()
[ "$program" = quirra_folder_bench ] && shared+=(bench/CMakeLists.txt)
pending=("${sources[@]}")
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
  cmake --build --preset linux --target "$program")
MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 "$work/build/linux/bench/$program" --out "$out" "$@"
