#!/usr/bin/env bash
# Shared set-up of ./quillproof and ./test: installs the Debian packages that
# are missing, then configures and builds the project incrementally.
#
#   scripts/bootstrap.sh --app BUILD_DIR   what the program needs, for ./quillproof
#   scripts/bootstrap.sh BUILD_DIR [cmake options...]   everything, for ./test
#
# --app installs only the program's packages and builds only the program and
# its libraries (target quillproof_runtime), without tests or benchmarks. It
# leaves a stamp in BUILD_DIR when it succeeds, and does nothing at all while
# no source and no Debian package changed since then, so an up-to-date
# ./quillproof costs a few milliseconds.
#
# Build output goes to BUILD_DIR/build.log; on failure its tail is shown.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app=false
if [[ ${1:-} == --app ]]; then
    app=true
    shift
fi
build_dir=${1:?usage: bootstrap.sh [--app] BUILD_DIR [cmake options...]}
shift

# What building and running the program needs. (md4c's CMake package names
# the HTML renderer's library too, so it fails without libmd4c-html0-dev.)
app_packages=(
    g++ cmake make pkg-config
    libcurl4-openssl-dev libboost-dev libtomlplusplus-dev libcli11-dev
    nlohmann-json3-dev libutf8proc-dev libmd4c-dev libmd4c-html0-dev libicu-dev
    libnuspell-dev libsqlite3-dev hunspell-fr hunspell-en-us grammalecte-cli
)
# What the tests, the benchmarks and the fuzzers need besides.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev
    openssl python3 git clang libclang-rt-14-dev time dpkg-dev file neovim
    emacs-nox elpa-eglot elpa-markdown-mode nginx-light
)

cmake_args=("$@")
if $app; then
    cmake_args+=(-DBUILD_TESTING=OFF -DQUILL_BENCHMARKS=OFF)
    targets=(--target quillproof_runtime)
else
    targets=()
fi
if [[ ${CI:-} == true ]]; then
    cmake_args+=(-DQUILL_WERROR=ON)
fi

# The fast path: the last set-up succeeded with these settings, and since it
# started nothing was installed or removed and no source changed (see
# sources-changed.sh: a user's own files in the clone are none). A check
# that fails is a change.
stamp="$build_dir/.setup-stamp"
key="${cmake_args[*]}"
if $app && [[ -f $stamp && -x $build_dir/tools/quillproof/quillproof ]] &&
    read -r seen <"$stamp" && [[ $seen == "$key" && ! /var/lib/dpkg/status -nt $stamp ]]; then
    changed=$("$root/scripts/sources-changed.sh" "$root" "$stamp") && [[ -z $changed ]] && exit 0
fi

started=$SECONDS

# The packages of the arguments that are not installed (one query; those dpkg
# does not know are missing too).
missing_of() {
    local installed p
    installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null || true)
    for p in "$@"; do
        [[ $'\n'$installed$'\n' == *$'\n'"ii  $p"$'\n'* ]] || echo "$p"
    done
}
mapfile -t missing_app < <(missing_of "${app_packages[@]}")
missing_test=()
$app || mapfile -t missing_test < <(missing_of "${test_packages[@]}")
missing=("${missing_app[@]}" "${missing_test[@]}")

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 2
    fi
    echo "Installing Debian packages (a minute or two): ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    if ((${#missing_app[@]})); then
        apt-get install -y -qq "${missing_app[@]}" >&2
    fi
    # Without what they only recommend: Emacs would bring a mail server.
    if ((${#missing_test[@]})); then
        apt-get install -y -qq --no-install-recommends "${missing_test[@]}" >&2
    fi
fi

# The French dictionary's variants for the 1990 spelling reform. Debian's
# packages of them conflict with one another, so none is installed: their
# .aff and .dic are unpacked into the program's own data folder (the build's
# dictionaries/), and the system's dictionary is left as the user chose it.
# Without the archive the reformed spellings are flagged, which the program says.
fetch_variant() { # PACKAGE FOLDER
    local into="$build_dir/dictionaries/$2" scratch
    [[ -f $into/fr.aff && -f $into/fr.dic ]] && return 0
    scratch=$(mktemp -d)
    if (cd "$scratch" && apt-get download -qq "$1") >/dev/null 2>&1 &&
        dpkg-deb -x "$scratch"/"$1"_*.deb "$scratch/unpacked" &&
        [[ -f $scratch/unpacked/usr/share/hunspell/fr.dic ]]; then
        mkdir -p "$into"
        cp "$scratch/unpacked/usr/share/hunspell/fr.aff" "$scratch/unpacked/usr/share/hunspell/fr.dic" "$into/"
    else
        echo "warning: could not fetch $1 (apt-get download); the other spelling of the 1990 reform will be flagged" >&2
    fi
    rm -rf "$scratch"
}
fetch_variant hunspell-fr-classical fr-classical
fetch_variant hunspell-fr-revised fr-reformed

if $app; then
    if [[ ! -f $build_dir/CMakeCache.txt ]]; then
        echo "quillproof: first run: building the program in ${build_dir#"$root"/}/" \
            "(about a minute; later runs start at once)" >&2
    else
        echo "quillproof: the sources or the packages changed; rebuilding what needs it" >&2
    fi
fi

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$build_dir"
log="$build_dir/build.log"
# Written before the build starts, so that a file changed during the build
# is newer than the stamp and the next run builds again.
rm -f "$stamp"
$app && printf '%s\n' "$key" >"$stamp.new"
if ! { cmake -S "$root" -B "$build_dir" "${cmake_args[@]}" &&
    cmake --build "$build_dir" -j "$jobs" "${targets[@]}"; } >"$log" 2>&1; then
    echo "Build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    rm -f "$stamp.new"
    exit 2
fi
if $app; then
    mv "$stamp.new" "$stamp"
    if ((SECONDS - started > 2)); then
        echo "quillproof: ready after $((SECONDS - started)) s" >&2
    fi
fi
