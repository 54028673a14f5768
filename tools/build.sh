#!/usr/bin/env bash
# Builds Vorel: installs the Debian packages it needs when they are missing,
# then configures and builds.
# Usage: tools/build.sh [-j JOBS] [--target TARGET]... [BUILD_DIR] [CMAKE_ARGS...]
#   -j JOBS          compile jobs at once (default: every core)
#   --target TARGET  build only TARGET and what it needs (repeatable; default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j|--jobs)
      [ $# -ge 2 ] || { echo "tools/build.sh: $1 needs a job count" >&2; exit 2; }
      jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --target)
      [ $# -ge 2 ] || { echo "tools/build.sh: --target needs a target name" >&2; exit 2; }
      targets+=(--target "$2"); shift 2 ;;
    *) break ;;
  esac
done
case "$jobs" in
  ''|*[!0-9]*|0) echo "tools/build.sh: the job count must be a whole number of at least 1, not \"$jobs\"" >&2; exit 2 ;;
esac

packages=(cmake g++ ninja-build pkg-config libelf-dev libpng-dev libgtest-dev nlohmann-json3-dev
  libfreetype-dev fonts-dejavu-core directx-headers-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build_dir="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" --parallel "$jobs" "${targets[@]}"
