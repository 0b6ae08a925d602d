#!/bin/sh
# make demo: plays the bundled recording through the plug-in, as an analytics server would,
# while zelvaron-capture records what the plug-in's relay forwards on port 688; then replays
# that capture at its recorded pace and checks that both runs gave the same packets.
#
#   scripts/demo.sh BUILD_DIR
#
# Everything lands in BUILD_DIR/demo/: packets.jsonl, report.html and summary.json of the
# recording; capture.jsonl; packets-capture.jsonl, report-capture.html and
# summary-capture.json of its replay; and the plug-in's log. Port 688 needs root (setup.sh runs
# the demo as root in a network namespace of its own): without it only the first replay runs.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
bin="$build/bin"
mkdir -p "$build/demo"
cd "$build/demo"

capture=
if [ "$(id -u)" -eq 0 ]; then
    # Started first: it waits for the relay, which binds port 688 some seconds after the
    # engine starts, and the replay's publisher waits for the relay too, so nothing is missed.
    "$bin/zelvaron-capture" --output capture.jsonl --wait 60 &
    capture=$!
else
    echo "demo: not root, so the plug-in cannot bind port 688: no capture this time" \
         "(./setup.sh demo runs it as root)" >&2
fi

status=0
"$bin/zelvaron-host" --replay "$root/samples/two_cameras.jsonl" --output packets.jsonl \
    --report report.html --summary-json summary.json || status=$?
if [ -n "$capture" ]; then
    kill -INT "$capture" 2>/dev/null || true
    wait "$capture" || status=1
fi
echo "packets: build/demo/packets.jsonl   plug-in log: build/demo/log_zelvaron_0.log"
echo "report:  build/demo/report.html (open it in a browser: file://$build/demo/report.html)"
[ "$status" -eq 0 ] || exit "$status"
[ -n "$capture" ] || exit 0

echo "demo: replaying the capture of that run at its recorded pace" >&2
"$bin/zelvaron-host" --replay capture.jsonl --pace recorded --quiet \
    --output packets-capture.jsonl --report report-capture.html \
    --summary-json summary-capture.json
python3 "$root/scripts/compare-replays.py" packets.jsonl packets-capture.jsonl \
    summary.json summary-capture.json report.html report-capture.html
echo "capture: build/demo/capture.jsonl   its replay: build/demo/report-capture.html"
