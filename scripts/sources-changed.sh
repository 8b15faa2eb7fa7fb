#!/usr/bin/env bash
# Whether the program's sources changed since STAMP was written, for the fast
# path of bootstrap.sh --app: prints the first path that tells so, nothing
# when none does.
#
#   scripts/sources-changed.sh ROOT STAMP
#
# In a git clone only what a build may read counts: a tracked file that
# changed, and under the folders the program is built from (or as a CMake file
# anywhere) a file git does not ignore that came (host/ builds every source
# file it finds) or a tracked one that went. A user's text, notes or an
# editor's backup elsewhere in the clone is no source, nor is what git ignores
# (an editor's swap file) anywhere. Without git (an unpacked archive) anything
# newer than STAMP counts.
set -euo pipefail
usage="usage: sources-changed.sh ROOT STAMP"
root=${1:?$usage}
stamp=${2:?$usage}
if [[ ! -e $stamp ]]; then
    echo "sources-changed.sh: no stamp $stamp" >&2
    exit 2
fi

# What the program's build reads: the root CMakeLists.txt's folders for it
# (keep in step with it), cmake/ for its modules and scripts/ for the set-up.
is_source() {
    case $1 in
    host | host/* | lingucomponent | lingucomponent/* | tools | tools/* | cmake | cmake/* | \
        scripts | scripts/* | CMakeLists.txt | */CMakeLists.txt | *.cmake) return 0 ;;
    esac
    return 1
}

newer() {
    find "$root" \( -path "$root/.git" -o -path "$root/build*" \) -prune -o \
        -newer "$stamp" "$@" 2>/dev/null
}

first=$(newer -print -quit)
[[ -n $first ]] || exit 0
top=$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || true)
if [[ -z $top || $(realpath "$top") != $(realpath "$root") ]]; then
    echo "$first"
    exit 0
fi

source_files=()
source_folders=() # newer: an entry came or went (a moved file keeps its time)
others=()
while IFS= read -r -d '' entry; do
    type=${entry%% *}
    path=${entry#* }
    if [[ -z $path ]]; then
        continue # the root itself
    elif ! is_source "$path"; then
        [[ $type == d ]] || others+=("$path")
    elif [[ $type == d ]]; then
        source_folders+=("$path")
    else
        source_files+=("$path")
    fi
done < <(newer -printf '%y %P\0')

# The paths are taken as they are (--literal-pathspecs), through xargs (a
# whole checkout may be newer than the stamp).
listed() { # LS-FILES-OPTIONS... -- PATHS...
    local options=()
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    (($#)) || return 0
    printf '%s\0' "$@" |
        xargs -0 -r git -C "$root" --literal-pathspecs ls-files "${options[@]}" --
}
found=$(listed --cached --others --exclude-standard -- "${source_files[@]}")
[[ -n $found ]] || found=$(listed --deleted --others --exclude-standard -- "${source_folders[@]}")
[[ -n $found ]] || found=$(listed --cached -- "${others[@]}")
[[ -z $found ]] || echo "${found%%$'\n'*}"
