# Sourced by the screenshot scripts that draw through a program of the test build.
# RequireProgram <path>: stops with a message when the program has not been built.
# DrawScreenshot <output> <x-platform-setting> <program> [NAME=value ...]: runs the program with a
# throw-away home and temporary folder, pointed at nothing outside this machine, under a virtual X
# server (off-screen without one), then checks that the picture was written.
# LargePictures <output>: the prefix under which a drawing program saves its pictures of large
# lists at the two window sizes (QUILLFEN_LARGE_SCREENSHOTS); ListLargePictures <output> names them.
# A drawing is stopped after QUILLFEN_DRAW_TIMEOUT seconds (600): the sanitized build draws slowly on a
# busy machine.

RequireProgram()
{
  if [ ! -x "$1" ]; then
    echo "No $1; build the test build first" >&2
    exit 1
  fi
}

DrawScreenshot()
{
  local output="$1" platform_setting="$2" program="$3"
  shift 3
  local scratch
  scratch="$(mktemp -d)"
  rm -f "$output"
  local run=(env HOME="$scratch" TMPDIR="$scratch" XDG_RUNTIME_DIR="$scratch"
             QUILLFEN_PROMPT_SCRIPT=/dev/null QUILLFEN_SERVER=127.0.0.1:1 QUILLFEN_WEB_HOST=127.0.0.1:9
             QUILLFEN_UPNP_GATEWAY=http://127.0.0.1:9/rootDesc.xml ASAN_OPTIONS=detect_leaks=0 "$@")
  local status=0
  if command -v xvfb-run >/dev/null; then
    timeout "${QUILLFEN_DRAW_TIMEOUT:-600}" xvfb-run -a -s "-screen 0 1920x1080x24" "${run[@]}" "$platform_setting=xcb" "$program" || status=$?
  else
    echo "xvfb-run not found; drawing off-screen instead" >&2
    timeout "${QUILLFEN_DRAW_TIMEOUT:-600}" "${run[@]}" QT_QPA_PLATFORM=offscreen "$program" || status=$?
  fi
  rm -rf "$scratch"
  [ -s "$output" ] || { echo "No screenshot written" >&2; exit 1; }
  [ "$status" -eq 0 ] || echo "The drawing program ended with status $status" >&2
  echo "$output"
}

LargePictures()
{
  echo "${1%.png}-large"
}

ListLargePictures()
{
  local prefix size
  prefix="$(LargePictures "$1")"
  for size in 1000x600 1920x1080; do
    [ -s "$prefix-$size.png" ] && echo "$prefix-$size.png"
    [ -s "$prefix-$size-scrolled.png" ] && echo "$prefix-$size-scrolled.png"
  done
  return 0
}
