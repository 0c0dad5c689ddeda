#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format
  clang-16 libclang-rt-16-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # databases
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils firebird3.0-server
  libmariadb-dev mariadb-server
  # XML, signatures, TLS, HTTP, secrets
  libxml2-dev libxml2-utils libxmlsec1-dev libxmlsec1-openssl xmlsec1 libssl-dev openssl
  libcurl4-openssl-dev libsodium-dev libcpp-httplib-dev
  # PKCS#11 tokens (A3 certificates) and the software token the tests use
  libp11-kit-dev softhsm2
  # documents, printing, archives
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-liberation2 libzint-dev
  libcups2-dev cups libarchive-dev poppler-utils zbar-tools
  # desktop
  qt6-base-dev xvfb xauth imagemagick
  # test peers and helpers
  python3-aiosmtpd procps iproute2 attr
  # the Debian package: dpkg-shlibdeps for its library dependencies, a clean Debian 12 root to try it
  dpkg-dev mmdebstrap
)

# The server package starts nothing where services are blocked; keep it that way.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all ${#packages[@]} packages present"
