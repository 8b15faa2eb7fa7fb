#!/usr/bin/env bash
# Shared set-up of ./quillproof and ./test: installs the Debian packages that
# are missing, then configures and builds the project incrementally.
#
#   scripts/bootstrap.sh BUILD_DIR [cmake options...]
#
# Build output goes to BUILD_DIR/build.log; on failure its tail is shown.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:?usage: bootstrap.sh BUILD_DIR [cmake options...]}
shift

packages=(
    g++ cmake make pkg-config
    libcurl4-openssl-dev libboost-dev libtomlplusplus-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev libcli11-dev
    grammalecte-cli openssl python3 clang libclang-rt-14-dev time
    libnuspell-dev hunspell-fr libicu-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    [[ $status == ii* ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 2
    fi
    echo "Installing Debian packages: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    apt-get install -y -qq "${missing[@]}" >&2
fi

jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build_dir"
log="$build_dir/build.log"
cmake_args=("$@")
if [[ ${CI:-} == true ]]; then
    cmake_args+=(-DQUILL_WERROR=ON)
fi
if ! { cmake -S "$root" -B "$build_dir" "${cmake_args[@]}" &&
    cmake --build "$build_dir" -j "$jobs"; } >"$log" 2>&1; then
    echo "Build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 2
fi
