#!/usr/bin/env bash
# ./run on a fresh clone, on a machine where no package is installed: it must
# ask apt-get for every package of tools/packages-run and for none of
# tools/packages-test. dpkg-query, apt-get and id are stand-ins on PATH that
# report nothing installed, record the request and claim root; cmake fails,
# which ends ./run right after its set-up.
#   run_installs_no_test_package.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-setup-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

git clone --quiet --no-hardlinks "$source_dir" "$scratch/clone"
mkdir "$scratch/bin"
cat >"$scratch/bin/dpkg-query" <<'STAND_IN'
#!/bin/sh
echo "unknown ok not-installed"
STAND_IN
cat >"$scratch/bin/apt-get" <<STAND_IN
#!/bin/sh
echo "\$*" >>"$scratch/apt-get.log"
STAND_IN
cat >"$scratch/bin/id" <<'STAND_IN'
#!/bin/sh
echo 0
STAND_IN
cat >"$scratch/bin/cmake" <<'STAND_IN'
#!/bin/sh
exit 1
STAND_IN
chmod +x "$scratch/bin/"*

status=0
(cd "$scratch" && PATH="$scratch/bin:$PATH" ./clone/run </dev/null >"$scratch/run.out" 2>&1) || status=$?
[ -s "$scratch/apt-get.log" ] || { echo "./run asked apt-get for nothing:"; cat "$scratch/run.out"; exit 1; }
[ "$status" -ne 0 ] || { echo "./run went on past the stand-in cmake"; exit 1; }

requested=" $(tr '\n' ' ' <"$scratch/apt-get.log") "
list() { sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$scratch/clone/tools/packages-$1"; }
failed=0
for package in $(list run); do
  case "$requested" in *" $package "*) ;; *) echo "missing run package: $package"; failed=1 ;; esac
done
for package in $(list test); do
  case "$requested" in *" $package "*) echo "test package installed by ./run: $package"; failed=1 ;; esac
done
[ "$failed" -eq 0 ] || { echo "apt-get was asked: $requested"; exit 1; }
echo "./run asked apt-get for:$requested"
