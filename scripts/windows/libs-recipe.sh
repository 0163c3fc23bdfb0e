# The recipe for the Windows libraries, sourced by scripts/setup-windows. Every option here is
# part of the cache key (scripts/windows/env.sh), so a change rebuilds into a new folder.
# Expects: SRC (unpacked Debian source packages), BLD (build folders), VORLEK_WINX (install
# folder), LOGS, and the function `step NAME COMMAND...` that runs and times one step.

TOOLCHAIN=$REPO_ROOT/cmake/mingw-w64.cmake
CROSS_CMAKE=(cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release)

source_dir() { ls -d "$SRC/$1"-[0-9]*/ | head -1; }

# Build jobs: the machine's cores (the value is not part of the key, only this line is).
WINX_JOBS=${WINX_JOBS:-$(nproc)}

# qtbase: Core, Gui, Widgets, Test and the windows platform plugin. Host tools (moc, rcc, uic)
# come from Debian's qt6-base-dev-tools of the same version. Debian's source drops
# src/3rdparty/wintab, which the plugin's tablet support needs, hence -no-feature-tabletevent.
# androiddeployqt would be built for the host by Debian's cross patch; it is of no use here.
# Left out because the zip ships none of them: the GIF and ICO image plugins, and the ODF and
# Markdown text readers and writers. (Without the Direct2D feature the windows platform plugin
# no longer links: it shares the DirectWrite font database with it.)
build_qt() {
  local src bld=$BLD/qt
  src=$(source_dir qt6-base)
  rm -rf "$bld" && mkdir -p "$bld"
  step qt-configure bash -c 'cd "$1" && shift && "$@"' _ "$bld" "$src/configure" \
    -prefix "$VORLEK_WINX/qt" -release -shared -xplatform win32-g++ \
    -device-option CROSS_COMPILE=x86_64-w64-mingw32- -qt-host-path /usr \
    -nomake examples -nomake tests -no-pkg-config \
    -no-opengl -no-dbus -no-icu -no-glib -no-zstd -no-freetype -no-fontconfig \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-doubleconversion \
    -no-feature-sql -no-feature-network -no-feature-concurrent -no-feature-xml \
    -no-feature-printsupport -no-feature-vulkan \
    -no-feature-tabletevent -no-feature-androiddeployqt -no-feature-qmake \
    -no-feature-gif -no-feature-ico \
    -no-feature-textodfwriter -no-feature-textmarkdownreader -no-feature-textmarkdownwriter \
    -- -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  step qt-build cmake --build "$bld" --parallel "$WINX_JOBS"
  step qt-install cmake --install "$bld"
}

# libcurl with Schannel: TLS from Windows itself, no OpenSSL in the download path.
build_curl() {
  local bld=$BLD/curl
  step curl-configure "${CROSS_CMAKE[@]}" -S "$(source_dir curl)" -B "$bld" \
    -DCMAKE_INSTALL_PREFIX="$VORLEK_WINX/deps" -DBUILD_SHARED_LIBS=ON \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DHTTP_ONLY=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF -DENABLE_MANUAL=OFF
  step curl-build cmake --build "$bld" --parallel "$WINX_JOBS"
  step curl-install cmake --install "$bld"
}

build_pugixml() {
  local bld=$BLD/pugixml
  step pugixml-configure "${CROSS_CMAKE[@]}" -S "$(source_dir pugixml)" -B "$bld" \
    -DCMAKE_INSTALL_PREFIX="$VORLEK_WINX/deps" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
  step pugixml-build cmake --build "$bld" --parallel "$WINX_JOBS"
  step pugixml-install cmake --install "$bld"
}

# Only libcrypto (digests and Ed25519 signatures), static. OpenSSL builds inside its tree.
build_openssl() {
  local bld=$BLD/openssl deps=$VORLEK_WINX/deps
  rm -rf "$bld" && cp -a "$(source_dir openssl)" "$bld"
  step openssl-configure bash -c 'cd "$1" && shift && "$@"' _ "$bld" ./Configure mingw64 \
    --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$deps" --libdir=lib \
    no-shared no-tests no-module no-engine no-legacy no-ssl3 no-dtls no-comp
  step openssl-generate make -C "$bld" -j"$WINX_JOBS" build_generated
  step openssl-build make -C "$bld" -j"$WINX_JOBS" libcrypto.a libcrypto.pc
  mkdir -p "$deps/include" "$deps/lib/pkgconfig"
  cp -r "$bld/include/openssl" "$deps/include/"
  cp "$bld/libcrypto.a" "$deps/lib/"
  cp "$bld/libcrypto.pc" "$deps/lib/pkgconfig/"
}

# GoogleTest from the sources Debian's googletest package ships.
build_gtest() {
  local bld=$BLD/gtest
  step gtest-configure "${CROSS_CMAKE[@]}" -S /usr/src/googletest -B "$bld" \
    -DCMAKE_INSTALL_PREFIX="$VORLEK_WINX/deps" -DBUILD_SHARED_LIBS=OFF
  step gtest-build cmake --build "$bld" --parallel "$WINX_JOBS"
  step gtest-install cmake --install "$bld"
}

# Debian's httplib.h holds only declarations (the code is in its .so), so the full header comes
# from the cpp-httplib source package.
install_headers() {
  local deps=$VORLEK_WINX/deps httplib version
  httplib=$(source_dir cpp-httplib)
  version=$(basename "$httplib" | sed 's/^cpp-httplib-//; s/+.*//')
  mkdir -p "$deps/include" "$deps/lib/pkgconfig"
  cp "$httplib/httplib.h" "$deps/include/"
  printf '%s\n' "prefix=$deps" 'includedir=${prefix}/include' '' 'Name: cpp-httplib' \
    'Description: header-only HTTP server and client' "Version: $version" \
    'Libs: -lws2_32 -lcrypt32' 'Cflags: -I${includedir}' > "$deps/lib/pkgconfig/cpp-httplib.pc"
}

WINX_RECIPE_STEPS=(build_curl build_pugixml build_openssl build_gtest install_headers build_qt)
