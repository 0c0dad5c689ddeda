#!/usr/bin/env bash
# The layer check catches what it is for: on a copy of the core it passes, and each planted fault below
# makes it fail with the file and line and the rule broken. Usage: check-layers_test.sh SOURCE_ROOT
set -euo pipefail
src=$1
check=$src/scripts/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/src"
    cp -r "$src/src/core" "$work/tree/src/core"
}

fresh
bash "$check" "$work/tree" >/dev/null || { echo "FAIL: the check rejects the tree as it is"; exit 1; }

# name | file to change | line to add at its top | text the report must hold
plants=(
    "nfe on platform|src/core/nfe/Decimal.cpp|#include \"platform/Installation.h\"|src/core/nfe/Decimal.cpp:1: floor 'nfe' includes 'platform/Installation.h'"
    "util on data|src/core/util/Cnpj.h|#include \"data/Condicao.h\"|src/core/util/Cnpj.h:1: floor 'util' includes 'data/Condicao.h'"
    "platform on util|src/core/platform/Tempos.cpp|#include \"util/frmfunczvk.h\"|floor 'platform' includes 'util/frmfunczvk.h'"
    "engine on exchange|src/core/engine/TextoMotor.cpp|#include \"exchange/TfrmFiles.h\"|floor 'engine' includes 'exchange/TfrmFiles.h'"
    "infra on shell, angle brackets|src/core/infra/log/Log.cpp|#include <shell/Papeis.h>|floor 'infra' includes 'shell/Papeis.h'"
    "a source left out of its list|src/core/data/Solta.cpp|// not listed|src/core/data/Solta.cpp: not in the source list of floor 'data'"
)
falhas=0
for plant in "${plants[@]}"; do
    IFS='|' read -r nome arquivo linha esperado <<<"$plant"
    fresh
    alvo=$work/tree/$arquivo
    { echo "$linha"; [[ -f $alvo ]] && cat "$alvo"; } >"$alvo.novo"
    mv "$alvo.novo" "$alvo"
    if saida=$(bash "$check" "$work/tree" 2>&1); then
        echo "FAIL: $nome: the check passed"
        falhas=$((falhas + 1))
    elif [[ $saida != *"$esperado"* ]]; then
        echo "FAIL: $nome: the report does not say \"$esperado\":"
        echo "$saida"
        falhas=$((falhas + 1))
    fi
done
((falhas == 0)) && echo "check-layers catches all ${#plants[@]} planted faults"
exit $((falhas > 0))
