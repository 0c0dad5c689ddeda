#!/usr/bin/env bash
# Installs every package, builds the project and runs all tests (unit and integration), then builds
# the Debian package and tries it in a clean Debian 12 root (scripts/test-package.sh).
# The database tests run once on the embedded engine and once against a Firebird server that
# this script starts on loopback and stops at the end; the web update tests use a MariaDB server it
# starts and stops the same way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

# A wrong-way include between the core's floors fails here, before the build spends time on it.
bash scripts/check-layers.sh

build=${KESTROVA_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNFE_WERROR=ON
cmake --build "$build" -j "$(nproc)"

envfile=$(mktemp /tmp/kestrova-fb-env.XXXXXX)
bash scripts/firebird-server.sh start "$envfile"
trap 'bash "$root/scripts/firebird-server.sh" stop || true; rm -f "$envfile"' EXIT
# The maker's update database for the web update tests.
myenv=$(mktemp /tmp/kestrova-mysql-env.XXXXXX)
bash scripts/mariadb-test.sh start "$myenv"
trap 'bash "$root/scripts/firebird-server.sh" stop || true; bash "$root/scripts/mariadb-test.sh" stop || true
      rm -f "$envfile" "$myenv"' EXIT
set -a
# shellcheck disable=SC1090
source "$envfile"
# shellcheck disable=SC1090
source "$myenv"
set +a

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900

# The Debian package from this build, tried in a clean Debian 12 root (about 2 minutes with the base
# root cached in /var/cache/kestrova-test, 3 more to make it once).
KESTROVA_SEM_DEPS=1 KESTROVA_BUILD_DIR="$build" bash scripts/test-package.sh
