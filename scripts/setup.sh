# Sourced by scripts/test and scripts/run: installs the Debian packages the
# build and the tests need (only those missing), then configures and builds.
set -euo pipefail

LUMBREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# What building and running the three programs needs (scripts/run).
LUMBREL_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  libpng-dev
  libxml2-dev
  libsqlite3-dev
  nlohmann-json3-dev
  libcli11-dev
  libheif-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  qt6-translations-l10n
)
# What the tests, the checks and the package add (scripts/test, scripts/package).
LUMBREL_PACKAGES=(
  googletest libgtest-dev libgmock-dev
  libimage-exiftool-perl
  imagemagick
  valgrind gcovr
  clang clang-format clang-tidy-14 libclang-rt-14-dev
  exfat-fuse exfatprogs dosfstools
  desktop-file-utils appstream dpkg-dev lintian file
)

# lumbrel_install_packages [run]: "run" installs only what the programs need.
lumbrel_install_packages() {
  local missing=() pkg wanted=("${LUMBREL_RUN_PACKAGES[@]}")
  [ "${1:-}" = run ] || wanted+=("${LUMBREL_PACKAGES[@]}")
  for pkg in "${wanted[@]}"; do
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

# lumbrel_build [PRESET [CMAKE_ARGS...]]; LUMBREL_JOBS limits the parallel jobs.
lumbrel_build() {
  local preset=${1:-default}
  shift || true
  cd "$LUMBREL_ROOT"
  cmake --preset "$preset" -DLUMBREL_WARNINGS_AS_ERRORS="${LUMBREL_WARNINGS_AS_ERRORS:-OFF}" "$@" >/dev/null
  cmake --build --preset "$preset" -j "${LUMBREL_JOBS:-$(nproc)}"
}

# Only the three programs: no test packages, no test programs. A build tree
# that already has the tests keeps them (scripts/test turns them on).
lumbrel_build_programs() {
  cd "$LUMBREL_ROOT"
  local tests=()
  grep -qs '^LUMBREL_BUILD_TESTS:BOOL=ON' build/default/CMakeCache.txt || tests=(-DLUMBREL_BUILD_TESTS=OFF)
  cmake --preset default -DLUMBREL_WARNINGS_AS_ERRORS="${LUMBREL_WARNINGS_AS_ERRORS:-OFF}" "${tests[@]}" >/dev/null
  cmake --build --preset default -j "${LUMBREL_JOBS:-$(nproc)}" --target Lumbrel Lumbrelset lumbrel-cli
}
