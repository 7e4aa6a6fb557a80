#!/usr/bin/env bash
# A test that skips says why after the ctest summary: a small ctest project
# with one GoogleTest-style skip and one pass, run, then tools/skipped-tests.
#   skipped_tests_say_why.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-skips-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME demo.skips COMMAND sh -c "echo '[ RUN      ] Demo.Skips'; echo 'demo.cpp:12: Skipped'; echo 'mounting a small tmpfs needs root'; echo; echo '[  SKIPPED ] Demo.Skips (0 ms)'")
set_tests_properties(demo.skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME demo.passes COMMAND true)
PROJECT
cmake -S "$scratch" -B "$scratch/build" >/dev/null
ctest --test-dir "$scratch/build" >"$scratch/ctest.out" 2>&1
grep -q "demo.skips (Skipped)" "$scratch/ctest.out" || { echo "ctest did not count the skip:"; cat "$scratch/ctest.out"; exit 1; }
said=$("$source_dir/tools/skipped-tests" "$scratch/build")
expected="  demo.skips: mounting a small tmpfs needs root"
[ "$(printf '%s\n' "$said" | grep -c .)" -eq 2 ] && printf '%s\n' "$said" | grep -qxF -- "$expected" ||
  { echo "tools/skipped-tests said:"; echo "$said"; exit 1; }
grep -q 'tools/skipped-tests' "$source_dir/test" || { echo "./test does not print the reasons"; exit 1; }
echo "$said"
