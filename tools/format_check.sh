#!/usr/bin/env bash
# Checks that the C++ sources changed since the tree was last formatted follow .clang-format.
#
#   tools/format_check.sh            check; exit 1 and list the files that need formatting
#   tools/format_check.sh --fix      format those files in place
#   tools/format_check.sh --all ...  every C++ source of the repository, not only changed ones
#
# "Changed" means changed (committed or not, or new and not ignored) since the commit that
# last changed .clang-format: that commit formatted the whole tree with it.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0 all=0
for a in "$@"; do
    case "$a" in
        --fix) fix=1 ;;
        --all) all=1 ;;
        -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "format_check: unknown argument '$a'" >&2; exit 2 ;;
    esac
done
command -v clang-format >/dev/null || { echo "format_check: clang-format is not installed" >&2; exit 2; }

sources() {
    if [ "$all" = 1 ]; then
        git ls-files -- '*.cpp' '*.h' '*.c'
        return
    fi
    local base
    base=$(git log -1 --format=%H -- .clang-format)
    if [ -z "$base" ]; then  # no history to compare with (a shallow clone): every source
        git ls-files -- '*.cpp' '*.h' '*.c'
        return
    fi
    # New files count too, but not what a build folder holds (CMake writes C++ sources of
    # its own there): any folder with a CMakeCache.txt is left out, ignored or not.
    local builds=() d
    while IFS= read -r d; do builds+=(":(exclude)${d%/CMakeCache.txt}/**"); done \
        < <(find . -mindepth 2 -maxdepth 4 -name CMakeCache.txt -not -path './.git/*' -printf '%P\n')
    { git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h' '*.c'
      git ls-files --others --exclude-standard -- '*.cpp' '*.h' '*.c' "${builds[@]}"; } | sort -u
}

mapfile -t files < <(sources)
[ ${#files[@]} -gt 0 ] || { echo "format_check: no changed C++ sources"; exit 0; }
if [ "$fix" = 1 ]; then
    clang-format -i -- "${files[@]}"
    echo "format_check: formatted ${#files[@]} file(s)"
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror -- "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
    echo "format_check: not formatted with .clang-format ($(clang-format --version)):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "format_check: run tools/format_check.sh --fix" >&2
    exit 1
fi
echo "format_check: ${#files[@]} changed file(s) formatted"
