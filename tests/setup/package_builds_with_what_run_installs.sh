#!/usr/bin/env bash
# The Debian package builds with what ./run installs: debian/control's
# Build-Depends name the packages of tools/packages-run, less those that
# build-essential brings (the compiler, make), and no others.
#   package_builds_with_what_run_installs.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
build_essential="g++ make"
# Build-Depends' names, without versions, build profiles or alternatives
# (the first of a choice is the one named in packages-run).
# The field runs on over the lines that start with a blank.
control_names=$(awk '
  taking && /^[^ \t]/ { taking = 0 }
  /^Build-Depends:/ { taking = 1; sub(/^Build-Depends:/, "") }
  taking' "$source_dir/debian/control" |
  grep -v '^#' | tr ',' '\n' | sed 's/|.*//; s/[[(<].*//; s/[[:space:]]//g' | grep . |
  grep -v '^debhelper-compat$' | sort)
run_names=$(sed 's/#.*//; s/[[:space:]]//g' "$source_dir/tools/packages-run" | grep . |
  grep -vxF -f <(tr ' ' '\n' <<<"$build_essential") | sort)
if [ "$control_names" != "$run_names" ]; then
  echo "debian/control's Build-Depends and tools/packages-run differ"
  echo "(< only in debian/control, > only in tools/packages-run):"
  diff <(echo "$control_names") <(echo "$run_names") | grep '^[<>]'
  exit 1
fi
echo "Build-Depends: $(echo $control_names)"
