#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tallomir need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6printsupport6 qt6-qpa-plugins
  # Qt's own texts (buttons, calendars, dialogs) in Spanish
  qt6-translations-l10n
  libhpdf-dev zlib1g-dev libuemf-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # resources (drawn by a script)
  python3 python3-pil
  # fonts the screens and the report name
  fonts-liberation fonts-dejavu-core fonts-wine fontconfig
  # end-to-end tests: private X server, window manager, input and screenshots
  xvfb xauth xdotool xclip x11-utils x11-xserver-utils x11-apps wmctrl openbox imagemagick
  xdg-utils
  # independent readers of the files the program writes
  python3-dbfread pgdbf libdbd-xbase-perl emf2svg poppler-utils librsvg2-bin
  # printing to a real queue
  cups cups-client cups-bsd printer-driver-cups-pdf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
