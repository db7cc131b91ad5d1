#!/usr/bin/env bash
# The failure notice of the Windows build, under Wine.
#
#   notice_test.sh --display NOTICE_EXE SHOT.png
#     On an Xvfb of its own: the box appears with its caption, is
#     photographed into SHOT.png, is dismissed with Enter, and MessageBox
#     returns IDOK (1).
#   notice_test.sh --no-display NOTICE_EXE
#     Without a display MessageBox returns at once, with 0 or less.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
wine_run="$root/tools/wine-run"
mode="$1"
notice="$2"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -s "$out" ] && sed 's/^/  notice: /' "$out" >&2
  exit 1
}

# The helper's own report: "MessageBox returned N".
result() { sed -n 's/^MessageBox returned \(-\?[0-9]\+\)\r\?$/\1/p' "$out"; }

if [ "$mode" = "--no-display" ]; then
  env -u DISPLAY "$wine_run" "$notice" </dev/null >"$out" 2>&1 || fail "the helper failed"
  r="$(result)"
  [ -n "$r" ] || fail "no result"
  [ "$r" -le 0 ] || fail "MessageBox returned $r without a display"
  echo "without a display MessageBox returned $r"
  exit 0
fi

shot="$3"
xvfb=""
# The session's desktop process takes the display of whoever starts it, and
# every later box of that session goes to the same display; the main session
# is shared with tests that show notices without one. So this test has a
# prefix of its own, booted afresh under this display and ended afterwards.
export WINE_RUN_PREFIX="$root/build/wine-prefix-display"
cleanup() {
  "$wine_run" --stop
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -f "$out"
}
trap cleanup EXIT

for n in $(seq 90 120); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb" 2>/dev/null; then
    export DISPLAY=":$n"
    break
  fi
  xvfb=""  # lost the number to another server: try the next
done
[ -n "$xvfb" ] || fail "no free display for Xvfb"

"$wine_run" --stop
"$wine_run" "$notice" </dev/null >"$out" 2>&1 &
program=$!

id=""
for _ in $(seq 600); do
  id="$(xdotool search --onlyvisible --name '^Vostrel Updater$' 2>/dev/null | head -n 1 || true)"
  [ -n "$id" ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
[ -n "$id" ] || fail "no window with the caption Vostrel Updater"

sleep 0.5  # mapped is not yet painted
import -window root "$shot"
xdotool key --window "$id" Return 2>/dev/null
wait "$program" || fail "the helper failed"
r="$(result)"
[ "$r" = "1" ] || fail "MessageBox returned '$r', not IDOK"
echo "the notice appeared (photographed: $shot) and returned IDOK"
exit 0
