# Sourced by scripts/test and scripts/run: installs the Debian packages the
# build and the tests need (only those missing), then configures and builds.
set -euo pipefail

LUMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LUMBREL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  libxml2-dev
  libsqlite3-dev
  nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev
  libimage-exiftool-perl
  imagemagick
  valgrind
  clang clang-format libclang-rt-14-dev
  exfat-fuse exfatprogs
  qt6-translations-l10n desktop-file-utils appstream dpkg-dev
)

lumbrel_install_packages() {
  local missing=() pkg
  for pkg in "${LUMBREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if ! "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${sudo[@]}" apt-get update
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

lumbrel_build() {
  local preset=${1:-default}
  cd "$LUMBREL_ROOT"
  cmake --preset "$preset" -DLUMBREL_WARNINGS_AS_ERRORS="${LUMBREL_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}
