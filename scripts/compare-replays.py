#!/usr/bin/env python3
"""Compares two replays of the same messages (make demo: the bundled recording, and a capture
of it replayed at its recorded pace).

    compare-replays.py PACKETS_A PACKETS_B [SUMMARY_A SUMMARY_B [REPORT_A REPORT_B]]

The packets (zelvaron-host --output) agree when each camera got the same packets in the same
order. Two things may differ: the frame timestamps, since every packet is stamped with the
latest video frame of its own run, and the track ids, since each agent draws a base of its own
for them: a track id is compared as the order in which its camera first showed it. With the summaries (--summary-json), prints both runs' figures side
by side, and with the reports (--report) the page's own figures: the pace, the run's length,
the gaps and when each camera's first and last packets and its exception lines came (those are
read from the log about every 0.1 s, so they may differ by that much). Exits 1, naming the
first difference, when the packets disagree.
"""

import html
import json
import re
import sys


def packets_by_camera(path):
    cameras = {}
    tracks = {}
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip():
                continue
            packet = json.loads(line)
            packet.pop("timestampUs", None)
            camera = packet.get("camera")
            seen = tracks.setdefault(camera, {})
            for item in packet.get("objects", []):
                if "trackId" in item:
                    item["trackId"] = "track %d" % seen.setdefault(item["trackId"], len(seen) + 1)
            cameras.setdefault(camera, []).append((number, packet))
    return cameras


def flatten(prefix, value, into):
    if isinstance(value, dict):
        for key, inner in value.items():
            flatten(prefix + "." + key if prefix else key, inner, into)
    else:
        into[prefix] = value


def figures(path):
    with open(path, encoding="utf-8") as file:
        summary = json.load(file)
    rows = {}
    for camera in summary.get("cameras", []):
        flat = {}
        flatten("", camera, flat)
        for key, value in flat.items():
            if key != "id":
                rows[(camera["id"], key)] = value
    for key in ("messagesForNoAgent", "packetsNotWritten"):
        rows[("run", key)] = summary.get(key)
    pace = summary.get("pace") or {}
    rows[("run", "pace")] = ("recorded, %gx" % pace["multiple"] if pace.get("mode") == "recorded"
                             else "%g/s%s" % (pace.get("rate", 0),
                                              " (fell back)" if pace.get("fellBack") else ""))
    return rows


def report_figures(path):
    with open(path, encoding="utf-8") as file:
        page = file.read()
    found = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', page,
                      re.S)
    data = json.loads(html.unescape(found.group(1)) if "&quot;" in found.group(1)
                      else found.group(1))
    seconds = lambda us: "-" if us is None else "%.1f s" % (us / 1e6)
    rows = {("run", "pace"): data.get("pace"), ("run", "length"): seconds(data.get("endUs"))}
    for camera in data.get("cameras", []):
        key = camera["id"]
        packets = camera.get("packets", [])
        rows[(key, "first packet at")] = seconds(packets[0][0] if packets else None)
        rows[(key, "last packet at")] = seconds(packets[-1][0] if packets else None)
        rows[(key, "gaps of 1 s or more")] = len(camera.get("gaps", []))
        rows[(key, "gaps")] = " ".join("%s-%s" % (seconds(a), seconds(b))
                                       for a, b in camera.get("gaps", []))
        rows[(key, "events drawn")] = len(camera.get("events", []))
        rows[(key, "events without objects")] = camera.get("eventsWithoutObjects")
        rows[(key, "boxes out of range")] = camera.get("boxesOutOfRange")
        rows[(key, "tracks seen once")] = camera.get("tracksSeenOnce")
        rows[(key, "exception lines at")] = " ".join(seconds(line[0])
                                                     for line in camera.get("exceptionLines", []))
    return rows


def side_by_side(path_a, path_b, read=figures):
    a, b = read(path_a), read(path_b)
    keys = list(a) + [k for k in b if k not in a]
    width = max(len(k[1]) for k in keys)
    print(f"{'':{width}}  {path_a:>24}  {path_b:>24}")
    camera = None
    for key in keys:
        if key[0] != camera:
            camera = key[0]
            print(camera)
        left, right = a.get(key, "-"), b.get(key, "-")
        mark = "" if left == right or key[1] in ("pace", "length", "gaps", "exception lines at") else "   <- differs"
        print(f"  {key[1]:{width - 2}}  {str(left):>24}  {str(right):>24}{mark}")


def main(argv):
    if len(argv) not in (3, 5, 7):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if len(argv) >= 5:
        side_by_side(argv[3], argv[4])
    if len(argv) == 7:
        side_by_side(argv[5], argv[6], report_figures)
    a, b = packets_by_camera(argv[1]), packets_by_camera(argv[2])
    if sorted(a) != sorted(b):
        print(f"compare-replays: the cameras differ: {sorted(a)} and {sorted(b)}")
        return 1
    for camera in sorted(a):
        ours, theirs = a[camera], b[camera]
        for (line_a, packet_a), (line_b, packet_b) in zip(ours, theirs):
            if packet_a != packet_b:
                print(f"compare-replays: camera {camera}: {argv[1]} line {line_a} and "
                      f"{argv[2]} line {line_b} differ:\n  {json.dumps(packet_a)}\n  "
                      f"{json.dumps(packet_b)}")
                return 1
        if len(ours) != len(theirs):
            print(f"compare-replays: camera {camera}: {len(ours)} packets and {len(theirs)}")
            return 1
    total = sum(len(p) for p in a.values())
    print(f"compare-replays: the packets agree: {total} packets of {len(a)} cameras, "
          "the same in the same order (frame timestamps aside)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
