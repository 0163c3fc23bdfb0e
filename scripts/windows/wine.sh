# Sourced by scripts/test-windows: runs the cross-built programs under Wine in a prefix of
# their own, on an Xvfb display of their own. wine_start / wine_stop bracket a session;
# wine_stop ends only what wine_start started.
wine_environment() {  # PREFIX_DIR
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko installer prompts
  local runtime
  runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  # DLLs of programs run from the build tree (ctest, gtest_discover_tests, make-picture)
  export WINEPATH="Z:$VORLEK_WINX/qt/bin;Z:$VORLEK_WINX/deps/bin;Z:$runtime;Z:/usr/x86_64-w64-mingw32/lib"
  export QT_PLUGIN_PATH="Z:$VORLEK_WINX/qt/plugins"
}

# Text Wine draws itself (captions, message-box buttons) needs a font with Chinese glyphs.
wine_cjk_fonts() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' f
  for f in "Tahoma" "Tahoma Bold" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    wine reg add "$key" /v "$f" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f > /dev/null 2>&1
  done
  for f in "SimSun" "Microsoft YaHei" "Microsoft YaHei UI"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$f" /t REG_SZ /d 'WenQuanYi Micro Hei' /f > /dev/null 2>&1
  done
}

# A program that crashes under Wine ends with a backtrace on stderr; by default Wine keeps it
# alive behind a crash dialog nobody will close, and the build or test waits for ever.
wine_no_crash_dialog() {
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
}

# Wine 8 poses as Windows 7 unless told otherwise; the programs are made for Windows 10 and 11
# and say so on anything older. Set on every start, so that prefixes made earlier get it too.
wine_as_windows10() {
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f > /dev/null 2>&1
}

XVFB_PID=""
wine_start() {  # PREFIX_DIR LOG_DIR
  wine_environment "$1"
  local fdfile="$2/xvfb.display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$fdfile" > "$2/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
  [ -s "$fdfile" ] || { echo "Xvfb did not start (see $2/xvfb.log)"; return 1; }
  export DISPLAY=":$(head -1 "$fdfile")"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i > "$2/wineboot.log" 2>&1
    wineserver -w
    wine_cjk_fonts
    wine_no_crash_dialog
    wineserver -w
  fi
  wine_as_windows10
}

wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2> /dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2> /dev/null || true; wait "$XVFB_PID" 2> /dev/null || true; fi
  XVFB_PID=""
}
