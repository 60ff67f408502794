#!/usr/bin/env bash
# The main job: installs what is missing, builds, then aligns a double take to a guide take as the
# plug-in does and writes the aligned double. With no arguments it generates the demo takes first;
# otherwise: tools/demo.sh GUIDE DOUBLE [--tightness 0..1] [--pitch 0..1] [--out FILE], the takes as
# WAV, AIFF, FLAC or Ogg Vorbis files; tools/demo.sh --help says more.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Help comes first: asking for it installs and builds nothing.
if [ $# -ge 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  cat <<'HELP'
usage: tools/demo.sh                   generate a guide and a double in demo/, align the double to
                                       the guide, write demo/aligned.wav and print what was done
       tools/demo.sh GUIDE DOUBLE [--tightness 0..1] [--pitch 0..1] [--out FILE]
                                       align your own double to your own guide
  --tightness 0..1  how closely the double follows the guide's timing (default 1)
  --pitch 0..1      how much of the double's pitch deviation is corrected (default 0)
  --out FILE        where to write (default: aligned.EXT in the current folder, EXT the double's);
                    the extension picks the format
The first run installs what is missing (Debian 12, as root or with sudo) and builds
build/release/tools/align_takes; `build/release/tools/align_takes --help` lists the formats,
limits and exit statuses, and README.md explains the report.
HELP
  exit 0
fi

"$root/tools/setup.sh"
"$root/tools/build.sh" release make_demo_takes align_takes >/dev/null
bin="$root/build/release/tools"

if [ $# -ge 2 ] && [[ "$1" != --* ]]; then
  guide="$1"; dub="$2"; shift 2
  exec "$bin/align_takes" --guide "$guide" --double "$dub" "$@"
fi

out="$root/demo"
"$bin/make_demo_takes" "$out"
exec "$bin/align_takes" --guide "$out/guide.wav" --double "$out/double.wav" --out "$out/aligned.wav" "$@"
