#!/usr/bin/env bash
# Installs the build dependencies from Debian's packages (only those missing), then configures and
# builds tavrel2csv in Release into ./build (or the folder given as the first argument).
# Extra CMake options may follow the folder: scripts/setup.sh build-asan -DTAVREL2CSV_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make libboost-program-options-dev zlib1g-dev libzstd-dev libgtest-dev nlohmann-json3-dev
          libbenchmark-dev time parallel tzdata clang-14 libclang-rt-14-dev gzip zstd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
