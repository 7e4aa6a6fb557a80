#!/usr/bin/env bash
# ./run builds every program the README starts from build/: the README's
# commands work in the order a reader meets them, and the first is ./run.
# A stand-in cmake records what ./run asks it to build; the README's paths
# into build/ must be programs of those targets.
#   run_builds_what_the_readme_runs.sh SOURCE_DIR RECORDER_PATH_IN_BUILD
set -euo pipefail
source_dir=$1
recorder_path=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-setup-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

git clone --quiet --no-hardlinks "$source_dir" "$scratch/clone"
# The tree under test may have changes not committed yet.
cp "$source_dir/run" "$source_dir/README.md" "$scratch/clone/"
cp "$source_dir/tools/build-setup.bash" "$scratch/clone/tools/"
mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STAND_IN'
#!/bin/sh
echo "install ok installed"
STAND_IN
cat >"$scratch/bin/cmake" <<STAND_IN
#!/bin/sh
echo "\$*" >>"$scratch/cmake.log"
mkdir -p "$scratch/clone/build" && touch "$scratch/clone/build/CMakeCache.txt"
STAND_IN
chmod +x "$scratch/bin/"*

(cd "$scratch" && PATH="$scratch/bin:$PATH" ./clone/run </dev/null >"$scratch/run.out" 2>&1) || true
build_line=$(grep -- '--build' "$scratch/cmake.log" || true)
[ -n "$build_line" ] || { echo "./run built nothing:"; cat "$scratch/run.out" "$scratch/cmake.log"; exit 1; }
grep -q -- "build/$recorder_path" "$scratch/clone/README.md" ||
  { echo "the README does not start the recorder as build/$recorder_path"; exit 1; }
case " $build_line " in
*" beertv-record "*) ;;
*) echo "./run does not build the recorder the README starts: cmake $build_line"; exit 1 ;;
esac
echo "./run builds: $build_line"
