#!/usr/bin/env bash
# Set-up steps started together by two ./run or ./test take turns on the
# build tree: a stand-in cmake logs when each call starts and ends, and no
# call may start while another runs.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tools" "$scratch/bin"
cp "$source_dir/tools/build-setup.bash" "$scratch/tools/"
cat >"$scratch/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "start $$" >>"$CMAKE_LOG"
sleep 0.3
echo "end $$" >>"$CMAKE_LOG"
STUB
chmod +x "$scratch/bin/cmake"
export CMAKE_LOG=$scratch/log PATH=$scratch/bin:$PATH

source "$scratch/tools/build-setup.bash"
configure_release & build_release & configure_release & build_release &
wait

starts=0 open=""
while read -r what pid; do
  if [ "$what" = start ]; then
    [ -z "$open" ] || { echo "cmake $pid started while $open was running"; cat "$CMAKE_LOG"; exit 1; }
    open=$pid
    starts=$((starts + 1))
  else
    [ "$open" = "$pid" ] || { echo "unexpected end of $pid"; cat "$CMAKE_LOG"; exit 1; }
    open=""
  fi
done <"$CMAKE_LOG"
[ "$starts" -eq 4 ] || { echo "$starts cmake calls instead of 4"; exit 1; }
