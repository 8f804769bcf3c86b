#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need (with --clang, also the clang
# tool chain). Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config lld
  libboost1.81-all-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev openssl
  libsqlite3-dev sqlite3
  libspdlog-dev libfmt-dev
  libhowardhinnant-date-dev tzdata
  libzip-dev unzip zip p7zip-full
  # the linear-time regular-expression engine
  libre2-dev
  libcurl4-openssl-dev
  python3-aiosmtpd
  libpam0g-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc
  # the database tests and the exporter bench run a private PostgreSQL server
  postgresql odbc-postgresql
  libgtest-dev libgmock-dev
  bsdutils procps socat netcat-openbsd curl
  # the file exporter's rotation tests run the real rotation tool
  logrotate
  jq libxml2-utils
  locales
  libwxgtk3.2-dev libwxgtk-webview3.2-dev xvfb xauth
  # window tests that must hold with a window manager as well run one
  openbox
  # the console's status page: the square and hourglass state signs that DejaVu lacks
  fonts-symbola
  # the console's clipboard tests read and fill the X clipboard
  xclip
)

# --clang: also the clang tool chain, for the clang build that docs/building.md describes. Its
# sanitizer runtimes (libclang-rt-14-dev) are only recommended by clang's packages, and the
# install below leaves recommendations out; without them -fsanitize= does not link.
for arg in "$@"; do
  case "$arg" in
    --clang) packages+=(clang lld libclang-rt-14-dev) ;;
    *) echo "usage: $0 [--clang]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number formatting tests compare a grouping locale with C.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
