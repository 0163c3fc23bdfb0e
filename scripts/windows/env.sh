# Sourced by scripts/setup-windows and scripts/test-windows: where the cross-built libraries live
# and the key that names them. The key covers everything that changes the built files: the
# library recipe, the toolchain file, the cross compiler and the Debian versions of the sources.
WINDOWS_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$WINDOWS_SCRIPTS/../.." && pwd)
VORLEK_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vorlek
WINX_WORK=${VORLEK_WINX_WORK:-$VORLEK_CACHE/winx-work}

# Debian packages whose source packages are cross-built, and the tools that build them.
WINX_SOURCE_OF=(qt6-base-dev-tools libcurl4-openssl-dev libssl-dev libpugixml-dev
                libcpp-httplib-dev libsimpleini-dev googletest)
WINX_TOOL_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev)

winx_source_versions() {
  dpkg-query -W -f='${source:Package}=${source:Version}\n' "${WINX_SOURCE_OF[@]}" | sort -u
}

winx_key() {
  {
    cat "$WINDOWS_SCRIPTS/libs-recipe.sh" "$REPO_ROOT/cmake/mingw-w64.cmake"
    dpkg-query -W -f='${Package}=${Version}\n' "${WINX_TOOL_PACKAGES[@]}"
    winx_source_versions
  } | sha256sum | cut -c1-16
}

winx_locate() {
  VORLEK_WINX=$VORLEK_CACHE/winx-$(winx_key)
  export VORLEK_WINX
}
