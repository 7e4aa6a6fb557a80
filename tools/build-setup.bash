# Sourced by ./run and ./test: installs the Debian packages of a purpose
# (tools/packages-run for running the show, tools/packages-test on top for the
# tests), then configures and builds the Release tree in build/.

beertv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The packages of the named lists (run, test) that are not installed.
missing_packages() {
  local list package
  for list in "$@"; do
    while read -r package; do
      package=${package%%#*}
      package=${package//[[:space:]]/}
      [ -n "$package" ] || continue
      dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        echo "$package"
    done <"$beertv_root/tools/packages-$list"
  done
}

ensure_packages() {
  local missing
  missing=$(missing_packages "$@" | tr '\n' ' ')
  missing=${missing% }
  install_packages "$missing"
}

# Installs the packages named (one word, space-separated), as root.
install_packages() {
  local missing=$1
  [ -n "$missing" ] || return 0
  local install=(apt-get install -y --no-install-recommends $missing)
  if [ "$(id -u)" -ne 0 ]; then
    echo "beertv needs Debian packages that are not installed. As root, run:" >&2
    echo "  ${install[*]}" >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  # The package lists may be stale or absent on a fresh machine: refresh them
  # only when the first try fails.
  "${install[@]}" </dev/null || { apt-get update </dev/null && "${install[@]}" </dev/null; }
}

# The page tests' Node packages (axe-core), exactly as package-lock.json
# pins them, from the npm registry; again only when the lock is newer than
# what npm ci installed.
ensure_page_test_modules() {
  local folder="$beertv_root/tests/recorder/web"
  local installed="$folder/node_modules/.package-lock.json"
  if [ -f "$installed" ] && [ ! "$folder/package-lock.json" -nt "$installed" ]; then
    return 0
  fi
  # Debian's nodejs comes without npm, which is a package of its own; a
  # nodejs that brings its own npm must not get Debian's beside it.
  command -v npm >/dev/null || install_packages npm
  echo "Installing the page tests' Node packages (npm ci in tests/recorder/web)"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
}

# Two ./run or ./test started together take turns on the build tree
# (flock(1) is in util-linux, on every Debian system).
with_build_lock() {
  mkdir -p "$beertv_root/build"
  flock "$beertv_root/build/.setup-lock" "$@"
}

configure_release() {
  with_build_lock cmake -S "$beertv_root" -B "$beertv_root/build" -DCMAKE_BUILD_TYPE=Release "$@"
}

build_release() {
  with_build_lock cmake --build "$beertv_root/build" -j "$(nproc)" "$@"
}

building_message="Building beertv (the first build takes a minute) ..."
said_building=no

# Says that beertv is being built, once.
say_building() {
  [ "$said_building" = yes ] || echo "$building_message"
  said_building=yes
}

# Builds the named targets quietly; says that it builds when the build tool
# starts to compile or link something. The whole log is shown when the build
# fails.
build_quietly() {
  local log status
  log=$(mktemp)
  set +e
  build_release "$@" 2>&1 | tee "$log" |
    awk -v said="$said_building" -v message="$building_message" \
      'said != "yes" && /Building|Linking/ { print message; said = "yes"; fflush() }'
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}
