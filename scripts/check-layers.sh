#!/usr/bin/env bash
# Fails when a floor of the core includes a floor it may not: every `#include "<floor>/..."` under
# src/core/<floor>/ must name the floor itself or one that src/core/floors.txt lists below it. Also fails
# when a source of a floor is missing from its explicit list (src/core/<floor>/CMakeLists.txt), which
# would leave it out of the build. Usage: check-layers.sh [source root] (default: this checkout).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
core=$root/src/core
table=$core/floors.txt
[[ -f $table ]] || { echo "check-layers: $table not found" >&2; exit 2; }

declare -A below=()
floors=()
while IFS= read -r line; do
    [[ $line =~ ^([a-z]+):(.*)$ ]] || continue
    floors+=("${BASH_REMATCH[1]}")
    below[${BASH_REMATCH[1]}]=$(echo ${BASH_REMATCH[2]})
done <"$table"

falhas=0
for floor in "${floors[@]}"; do
    dir=$core/$floor
    [[ -d $dir ]] || { echo "check-layers: floor $floor has no folder $dir" >&2; falhas=$((falhas + 1)); continue; }
    allowed=" $floor ${below[$floor]} "
    # file:line:#include "target/..."
    while IFS= read -r hit; do
        file=${hit%%:*}
        rest=${hit#*:}
        lineno=${rest%%:*}
        [[ ${rest#*:} =~ include[[:space:]]*[\<\"](([a-z]+)/[^\"\>]*) ]] || continue
        header=${BASH_REMATCH[1]}
        target=${BASH_REMATCH[2]}
        [[ -n ${below[$target]+x} || $target == "$floor" ]] || continue # not a floor: a system or local header
        if [[ $allowed != *" $target "* ]]; then
            echo "${file#"$root"/}:$lineno: floor '$floor' includes '$header', but $floor may include only: ${below[$floor]:-(no other floor)}"
            falhas=$((falhas + 1))
        fi
    done < <(grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][a-z]+/' "$dir" || true)

    lista=$dir/CMakeLists.txt
    if [[ ! -f $lista ]]; then
        echo "${lista#"$root"/}: missing: floor '$floor' needs its source list"
        falhas=$((falhas + 1))
        continue
    fi
    if grep -qE 'GLOB' "$lista"; then
        echo "${lista#"$root"/}: floor '$floor' must list its sources, not glob them"
        falhas=$((falhas + 1))
    fi
    while IFS= read -r fonte; do
        rel=${fonte#"$dir"/}
        if ! grep -qE "(^|[[:space:]])$rel([[:space:]]|\)|$)" "$lista"; then
            echo "${fonte#"$root"/}: not in the source list of floor '$floor' (${lista#"$root"/})"
            falhas=$((falhas + 1))
        fi
    done < <(find "$dir" -name '*.cpp' | sort)
done

if ((falhas > 0)); then
    echo "check-layers: $falhas problem(s); the floors and what each may include are in src/core/floors.txt" >&2
    exit 1
fi
echo "check-layers: ${#floors[@]} floors, no include against their order"
