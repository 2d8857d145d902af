#!/usr/bin/env bash
# Installs the Debian packages the program, its tests and its benchmarks need, where they are missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n
    libsqlite3-dev sqlite3 libglib2.0-dev mdbtools-dev mdbtools libssl-dev
    postgresql libpq-dev libqt6sql6-mysql mariadb-server
    libbenchmark-dev poppler-utils fonts-dejavu-core python3
    clang-format-19 tzdata appstream groff-base dpkg-dev file librsvg2-bin lintian
    libpodofo-dev libhpdf-dev libcairo2-dev libpango1.0-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
