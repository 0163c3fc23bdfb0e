# Sourced by scripts/setup-windows and scripts/test-windows: where the cross-built libraries live
# and the key that names them. The key covers everything that changes the built files: the
# library recipe, the toolchain file, the cross compiler and the Debian versions of the sources.
WINDOWS_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$WINDOWS_SCRIPTS/../.." && pwd)
VORLEK_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vorlek
WINX_WORK=${VORLEK_WINX_WORK:-$VORLEK_CACHE/winx-work}

# Debian source packages that are cross-built (apt-get source picks their newest version), the
# installed packages whose files are used as they are, and the cross compiler.
WINX_SOURCES=(qt6-base curl openssl pugixml cpp-httplib)
WINX_INSTALLED=(googletest qt6-base-dev-tools
                g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)

# "name=version" of each source package in the release's own suite (needs the deb-src entry
# that scripts/setup-windows adds). Not the security suite: its index can name a version the
# mirror no longer serves.
winx_source_versions() {
  local p dsc suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  for p in "${WINX_SOURCES[@]}"; do
    dsc=$(apt-get source --print-uris -qq "$p/$suite" | awk '{print $2}' | grep '\.dsc$')
    [ -n "$dsc" ] || { echo "no source package $p (is the deb-src entry there?)" >&2; return 1; }
    dsc=${dsc%.dsc}
    echo "$p=${dsc#*_}"
  done
}

winx_key() {
  {
    cat "$WINDOWS_SCRIPTS/libs-recipe.sh" "$REPO_ROOT/cmake/mingw-w64.cmake"
    dpkg-query -W -f='${Package}=${Version}\n' "${WINX_INSTALLED[@]}"
    winx_source_versions
  } | sha256sum | cut -c1-16
}

winx_locate() {
  local key
  key=$(winx_key) || return 1
  VORLEK_WINX=$VORLEK_CACHE/winx-$key
  export VORLEK_WINX
}
