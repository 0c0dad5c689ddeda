#!/usr/bin/env bash
# The main job on embedded defaults: installs what is missing, builds, creates a fresh
# installation (both databases on the embedded engine), registers a test company and lists
# the companies the issuer will serve.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh >/dev/null
build=${KESTROVA_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrova

home=${KESTROVA_DEMO_HOME:-$(mktemp -d /tmp/kestrova-demo.XXXXXX)}
kestrova="$build/src/service/kestrova"

echo "== creating the installation in $home"
"$kestrova" db init --home "$home"
echo "== registering a test company (homologation)"
"$kestrova" empresas add --home "$home" --cnpj 11.222.333/0001-81 --nome "EMPRESA DEMONSTRACAO LTDA" --homologacao
echo "== companies served by this installation"
"$kestrova" empresas --home "$home"
echo
echo "Installation left in $home (settings: $home/kestrova.ini, $home/ZVKAplic.ini)."
