#!/usr/bin/env python3
"""Writes two_cameras.jsonl, a 30-second recording of the analytics server watching two cameras,
and two_cameras.expected.json, what the plug-in should hand the host for it.

    python3 samples/make_two_cameras.py [--out-dir DIR]

The output is deterministic (fixed seed, no clock): running the script again gives the same
bytes, and a test compares the committed files with a fresh run.

The expected figures are not written down by hand: the second half of this script reads the
generated lines back as the plug-in would (its routing prefix, JSON parsing and the three
packet builders with the camera settings page's defaults) and tallies what reaches the host.
It is a small, separate re-statement of the plug-in's rules, so a replay that disagrees with
it points at one of the two.
"""

import argparse
import collections
import json
import math
import os
import random
import sys

SEED = 20240514
RATE = 10  # messages per second, both cameras together
SLOTS = 300  # 30 s at RATE
BASE_TIME_MS = 1715679000000  # the recording's wall clock, 2024-05-14 09:30:00 UTC

CAMERAS = [
    {"id": "{6F1C2A9E-3B4D-4E8A-9C21-5A7D0B3E8F14}", "name": "Entrance"},
    {"id": "{A4E93B07-8C15-4D62-B7F0-2E6C9D418A53}", "name": "Parking gate"},
]

# The camera settings page's defaults, as the host delivers them to every new camera.
DEFAULT_SETTINGS = {
    "enableMetadata": "false",
    "enableDebugDump": "false",
    "skipNullFaceObject": "true",
    "skipNullPlateObject": "true",
    "showCounter": "true",
    "timeCorrection": "0",
}

EVENT_TYPE_NAMES = {
    "abandon": "Illegal Dumping", "animal": "Animal Detection",
    "body_gaze": "Intentional Body Gaze Detector", "crowd": "Crowd Detection",
    "fallen": "Fallen Person Detection", "fence": "Virtual Fence", "fire": "Fire Detection",
    "hand_intrusion": "Hand & Foot Intrusion", "illegal_parking": "Illegal Parking",
    "intrusion": "Intrusion Detection", "loitering": "Loitering Person",
    "no_helmet": "Helmet Not Wearing", "no_vest": "Safety-Vest Not Wearing",
    "occupancy": "Occupancy Counting", "people_counting": "People Counting",
    "prolonged_stay": "Human Prolonged Stay", "stay_go": "Stay & Go",
    "stopping": "Stopping Detection", "tailgating": "Tailgating", "threat": "Imminent Threat",
    "vehicle_counting": "Vehicle Counting", "violence": "Violence Detection",
    "zone_occupancy": "Zone Counting", "zqk": "Project(ZQK)",
}
OBJECT_TYPE_NAMES = {
    "human": "person", "person": "person", "fallen": "fallen", "no-helmet": "no-helmet",
    "no-vest": "no-vest", "animal": "animal", "bike": "bike", "car": "car", "lp": "lp",
    "fire": "fire", "abandoned": "abandoned", "violence": "violence", "counter": "counter",
}


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def routing_prefix(camera):
    return '{"src_uuid":"' + camera["id"][1:-1] + '"'


# ---------------------------------------------------------------------------------------------
# The scene. Each camera gets every other slot (camera 0 the even ones), so one camera step k
# is 0.2 s and slot 2k + camera index is when it is sent.


class Track:
    """One object the server tracks: a box that moves smoothly between waypoints (k, cx, cy)."""

    def __init__(self, tid, cls, first, last, waypoints, size, meta_extra=None):
        self.tid = tid
        self.cls = cls
        self.first = first
        self.last = last
        self.waypoints = waypoints
        self.size = size
        # k -> dict of extra annotation members ("lp_text", "face"), for meta messages.
        self.meta_extra = meta_extra or (lambda k: {})

    def active(self, k):
        return self.first <= k <= self.last

    def box(self, k, rng):
        points = self.waypoints
        cx, cy = points[-1][1], points[-1][2]
        for (k0, x0, y0), (k1, x1, y1) in zip(points, points[1:]):
            if k0 <= k <= k1:
                f = (k - k0) / (k1 - k0)
                cx, cy = x0 + (x1 - x0) * f, y0 + (y1 - y0) * f
                break
        w, h = self.size
        jitter = lambda: rng.uniform(-0.003, 0.003)
        x0 = min(max(cx - w / 2 + jitter(), 0.0), 1.0)
        y0 = min(max(cy - h / 2 + jitter(), 0.0), 1.0)
        x1 = min(max(cx + w / 2 + jitter(), 0.0), 1.0)
        y1 = min(max(cy + h / 2 + jitter(), 0.0), 1.0)
        return [round(x0, 4), round(y0, 4), round(x1, 4), round(y1, 4)]


class Event:
    def __init__(self, source, caption, description, objects, counter=None, caption_value=None):
        self.source = source
        self.caption = caption
        self.description = description
        # [(tid, {extra entry members})]
        self.objects = objects
        self.counter = counter
        # Replaces the caption text by another JSON value (a malformed message).
        self.caption_value = caption_value


def entrance_scene():
    face_data = {"age": 34, "gender": "female", "mask": False, "glasses": True,
                 "embedding_id": "f-8812", "match": {"list": "staff", "score": 0.91}}
    tracks = [
        Track(101, "person", 3, 66, [(3, 0.06, 0.50), (40, 0.45, 0.46), (66, 0.78, 0.42)], (0.08, 0.30)),
        Track(102, "human", 15, 106, [(15, 0.22, 0.40), (50, 0.30, 0.36), (80, 0.27, 0.41), (106, 0.33, 0.38)], (0.09, 0.32)),
        Track(103, "person", 5, 46, [(5, 0.92, 0.55), (46, 0.56, 0.58)], (0.07, 0.28)),
    ]
    # People passing the main door one after another, counted as they cross its line.
    for n, first in enumerate((62, 72, 82, 92, 100)):
        tracks.append(Track(110 + n, "person", first, first + 12,
                            [(first, 0.60 + 0.02 * n, 0.22), (first + 12, 0.62 + 0.02 * n, 0.80)], (0.07, 0.26)))
    tracks += [
        # Faces: 201 analysed (face data from the event on), 202 never analysed, 203 analysed but
        # never named by an event.
        Track(201, "face", 110, 132, [(110, 0.48, 0.30), (132, 0.52, 0.31)], (0.04, 0.06),
              lambda k: {"face": face_data if k >= 114 else None}),
        Track(202, "face", 111, 132, [(111, 0.70, 0.28), (132, 0.66, 0.30)], (0.04, 0.06),
              lambda k: {"face": None}),
        Track(203, "face", 118, 136, [(118, 0.20, 0.33), (136, 0.26, 0.32)], (0.04, 0.06),
              lambda k: {"face": dict(face_data, age=51, gender="male", embedding_id="f-9034")}),
    ]
    events = {
        10: Event("intrusion", "Intrusion", "Person entered restricted zone 'Lobby – east door'",
                  [(101, {})]),
        40: Event("loitering", "Loitering", "Person stayed over 60 s near the reception desk",
                  [(102, {})]),
        55: Event("intrusion", "Intrusion (zone 2)", "Persons entered restricted zone 'Stairwell'",
                  [(101, {}), (102, {})]),
        114: Event("face_capture", "Face captured", "Face of a known person captured at the door",
                   [(201, {"face": face_data}), (202, {"face": {"quality": "low"}})]),
    }
    for n, k in enumerate((68, 78, 88, 98, 106)):
        events[k] = Event("people_counting", "People In", "Line 'Main door' crossed inbound",
                          [(110 + n, {})], counter=41 + n)
    malformed = {124: "not JSON: cut off", 128: "a track_id is a string"}
    return tracks, events, malformed


def parking_scene():
    tracks = [
        Track(301, "car", 3, 50, [(3, 0.12, 0.62), (30, 0.45, 0.52), (40, 0.46, 0.52), (50, 0.88, 0.46)], (0.24, 0.20)),
        Track(302, "lp", 8, 50, [(8, 0.19, 0.68), (30, 0.45, 0.58), (40, 0.46, 0.58), (50, 0.88, 0.52)], (0.06, 0.03),
              lambda k: {"lp_text": None}),
        Track(303, "car", 45, 95, [(45, 0.10, 0.63), (62, 0.44, 0.53), (70, 0.45, 0.53), (95, 0.86, 0.47)], (0.24, 0.20)),
        Track(304, "lp", 50, 95, [(50, 0.17, 0.68), (62, 0.44, 0.59), (70, 0.45, 0.59), (95, 0.86, 0.53)], (0.06, 0.03),
              lambda k: {"lp_text": "KX4291" if k >= 76 else None}),
        Track(305, "car", 90, 122, [(90, 0.12, 0.62), (100, 0.43, 0.53), (122, 0.84, 0.47)], (0.24, 0.20)),
        Track(306, "lp", 92, 122, [(92, 0.18, 0.68), (100, 0.43, 0.59), (122, 0.84, 0.53)], (0.06, 0.03),
              lambda k: {"lp_text": None}),
        # A delivery truck left in the fire lane; its plate is never read.
        Track(307, "truck", 60, 140, [(60, 0.95, 0.30), (70, 0.68, 0.27), (140, 0.66, 0.27)], (0.22, 0.24)),
        Track(308, "lp", 68, 140, [(68, 0.70, 0.36), (140, 0.66, 0.36)], (0.05, 0.025),
              lambda k: {"lp_text": None}),
    ]
    events = {
        20: Event("lpr", "LPR", "Plate 7ABC123 read at Gate 1 (entry)",
                  [(301, {}), (302, {"lp_text": "7ABC123", "lp_group_str": "Staff",
                                     "matched_plates": [{"plate": "7ABC123", "list": "Staff"}]})]),
        62: Event("lpr_exit", "LPR", "Plate unreadable at Gate 1 (exit)",
                  [(303, {}), (304, {"lp_text": "", "lp_group_str": "Unknown", "matched_plates": []})]),
        85: Event("illegal_parking", "Illegal Parking", "Vehicle parked in the fire lane for 120 s",
                  [(307, {})]),
        100: Event("lpr", "LPR", "Plate GH5512 read at Gate 1 (entry)",
                   [(305, {}), (306, {"lp_text": "GH5512", "lp_group_str": "", "matched_plates": []})]),
        110: Event("stopping", None, "Vehicle stopped at the barrier", [(305, {})], caption_value=5),
    }
    malformed = {110: "the caption is a number", 116: "not JSON: text after the closing brace"}
    return tracks, events, malformed


def camera_message(camera, k, slot, scene, rng):
    tracks, events, malformed = scene
    prefix = routing_prefix(camera)
    time_ms = BASE_TIME_MS + slot * (1000 // RATE)
    body = {"timestamp": time_ms}

    if k < 3:
        body.update({"topic": "heartbeat", "status": "ok", "fps": 12.5})
        return prefix + "," + dumps(body)[1:]

    if k in events:
        event = events[k]
        entries = []
        for tid, extra in event.objects:
            track = next(t for t in tracks if t.tid == tid)
            x0, y0, x1, y1 = track.box(k, rng)
            entry = {"tid": tid, "class": track.cls, "score": round(rng.uniform(0.62, 0.98), 2),
                     "bbox": {"x0": x0, "y0": y0, "x1": x1, "y1": y1}}
            entry.update(extra)
            entries.append(entry)
        inner = {
            "trigger": "object_in_zone" if event.counter is None else "line_crossing",
            "rule": event.description,
            "channel": 1,
            "start_time_us": time_ms * 1000 - 400000,
            "end_time_us": time_ms * 1000,
            "actions": ["record", "notify"],
            "zone": {"name": "zone-1", "polygon": [[0.1, 0.1], [0.9, 0.1], [0.9, 0.9], [0.1, 0.9]]},
            "object_list": entries,
        }
        if event.counter is not None:
            inner["counter"] = {"init": False, "direction": "in", "value": [event.counter, 0]}
        caption = event.caption if event.caption_value is None else event.caption_value
        body.update({"source": event.source, "caption": caption,
                     "description": event.description, "event": inner})
        return prefix + "," + dumps(body)[1:]

    annotations = []
    for track in tracks:
        if not track.active(k):
            continue
        annotation = {"track_id": track.tid, "class": track.cls, "bbox": track.box(k, rng),
                      "score": round(rng.uniform(0.55, 0.99), 2)}
        annotation.update(track.meta_extra(k))
        annotations.append(annotation)
    problem = malformed.get(k)
    if problem == "a track_id is a string":
        annotations = [dict(a, track_id=str(a["track_id"])) if a["track_id"] == 201 else a
                       for a in annotations]
    body["meta"] = {
        "source": "rtsp://%s.cam.local/stream1" % camera["name"].lower().replace(" ", "-"),
        "topic": "detections",
        "timestamp": round(time_ms / 1000.0, 1),
        "process_time": round(rng.uniform(18.0, 42.0), 1),
        "metadata": {"frame_id": 1000 + k * 3, "annotations": annotations},
    }
    text = prefix + "," + dumps(body)[1:]
    if problem == "not JSON: cut off":
        text = text[: len(text) * 3 // 5]
    elif problem == "not JSON: text after the closing brace":
        text += "}"
    return text


def generate():
    rng = random.Random(SEED)
    scenes = [entrance_scene(), parking_scene()]
    lines = []
    malformed = []
    for slot in range(SLOTS):
        index = slot % len(CAMERAS)
        k = slot // len(CAMERAS)
        camera = CAMERAS[index]
        lines.append(camera_message(camera, k, slot, scenes[index], rng))
        problem = scenes[index][2].get(k)
        if problem:
            malformed.append({"line": slot + 1, "camera": camera["id"], "problem": problem})
    return lines, malformed


# ---------------------------------------------------------------------------------------------
# The plug-in's rules, restated: what one camera's agent hands the host for its messages.


class Failure(Exception):
    """A failure the plug-in logs as one exception line of the builder that met it."""


class Unmodelled(Exception):
    """The recording holds something this restatement does not model: fix the script."""


class LruCache:
    def __init__(self, capacity=128):
        self.capacity = capacity
        self.items = collections.OrderedDict()

    def check(self, key):
        if key in self.items:
            self.items.move_to_end(key, last=False)
            return True
        return False

    def get(self, key):
        if not self.check(key):
            raise Failure("Key is not in cache")
        return self.items[key]

    def insert_or_assign(self, key, value):
        if key in self.items:
            self.items[key] = value
            self.items.move_to_end(key, last=False)
            return
        while len(self.items) >= self.capacity:
            self.items.popitem(last=True)
        self.items[key] = value
        self.items.move_to_end(key, last=False)


def text_of(value):
    if not isinstance(value, str):
        raise Failure("type must be string")
    return value


def int_of(value):
    """A track number or counter value as a signed 32-bit integer."""
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        value &= 0xFFFFFFFF
        return value - (1 << 32) if value >= 1 << 31 else value
    if isinstance(value, float):
        truncated = math.trunc(value)
        if not -(1 << 31) <= truncated < 1 << 31:
            raise Unmodelled("a number outside the 32-bit range")
        return truncated
    raise Failure("type must be number")


def float_of(value):
    if isinstance(value, bool):
        return float(value)
    if isinstance(value, (int, float)):
        return float(value)
    raise Failure("type must be number")


def member(value, name):
    """A member of a read-only value: missing reads as null; a non-object cannot be looked in."""
    if not isinstance(value, dict):
        raise Failure("cannot use operator[] with a string argument")
    return value.get(name)


def pointer(value, tokens):
    """Resolves a JSON pointer on a read-only value; a member or element not there is null."""
    for token in tokens:
        if isinstance(value, dict):
            if token not in value:
                return None
            value = value[token]
        elif isinstance(value, list):
            if not token.isdigit():
                raise Failure("array index is not a number")
            if int(token) >= len(value):
                return None
            value = value[int(token)]
        else:
            raise Failure("unresolved reference token")
    return value


def elements(container):
    if isinstance(container, list):
        return list(container)
    if isinstance(container, dict):
        return [container[name] for name in sorted(container)]
    raise Unmodelled("a list that is neither an array nor an object")


class CameraTally:
    """What the host receives from one camera's agent, counted the way a summary counts it."""

    def __init__(self, camera, settings):
        self.camera = camera
        on = lambda name: settings[name] == "true"
        self.enable_metadata = on("enableMetadata")
        self.skip_null_face = on("skipNullFaceObject")
        self.skip_null_plate = on("skipNullPlateObject")
        self.show_counter = on("showCounter")
        self.captions, self.plates, self.groups = LruCache(), LruCache(), LruCache()
        self.messages = 0
        self.events = collections.Counter()
        self.counter_packets = 0
        self.event_object_packets = 0
        self.meta_packets = 0
        self.empty_meta_packets = 0
        self.objects = collections.Counter()
        self.attributes = collections.Counter()
        self.tracks = set()
        self.exceptions = collections.Counter()

    def add_object(self, type_name, track, attributes):
        self.objects[type_name] += 1
        self.tracks.add(track)
        for name in attributes:
            self.attributes[name] += 1

    def handle(self, text):
        self.messages += 1
        try:
            message = json.loads(text, parse_constant=self._no_constant)
        except ValueError:
            self.exceptions["threadFuncZeromqProcess"] += 1
            return
        if isinstance(message, dict) and "event" in message:
            self.event_packet(message)
            self.event_objects_packet(message)
        if isinstance(message, dict) and "meta" in message:
            self.meta_objects_packet(message)

    @staticmethod
    def _no_constant(name):
        raise ValueError(name)  # NaN and Infinity are not JSON

    def event_packet(self, message):
        caption, description, source = (message.get(n) for n in ("caption", "description", "source"))
        if caption is None or description is None or source is None:
            return
        try:
            kind = text_of(source)
            caption = text_of(caption)
            text_of(description)
            if self.show_counter:
                value = pointer(message, ["event", "counter", "value", "0"])
                if value is not None:
                    int_of(value)
                    self.counter_packets += 1
                    self.add_object("counter", ("counter",), [caption])
            name = "LPR" if kind.startswith("lpr") else EVENT_TYPE_NAMES.get(kind, "Event")
            self.events[name] += 1
        except Failure:
            self.exceptions["generateEventMetadataPacket"] += 1

    def event_objects_packet(self, message):
        try:
            entries = member(message["event"], "object_list")
            if entries is None or (isinstance(entries, (list, dict)) and not entries):
                return
            built = []
            for entry in elements(entries):
                type_name = OBJECT_TYPE_NAMES.get(text_of(member(entry, "class")), "object")
                track = int_of(entry.get("tid"))
                box = member(entry, "bbox")
                if not isinstance(box, (dict, list)):
                    raise Failure("bbox is not an object")
                for corner in ("x0", "y0", "x1", "y1"):
                    float_of(pointer(box, [corner]))
                attributes = ["caption"]
                self.captions.insert_or_assign(track, text_of(message.get("caption")))
                plate = entry.get("lp_text")
                if plate is not None:
                    if text_of(plate):
                        attributes.append("plate")
                        self.plates.insert_or_assign(track, plate)
                    group = text_of(entry.get("lp_group_str"))
                    if group:
                        attributes.append("group")
                        self.groups.insert_or_assign(track, group)
                built.append((type_name, track, attributes))
        except Failure:
            self.exceptions["generateObjectMetadataPacket"] += 1
            return
        self.event_object_packets += 1
        for type_name, track, attributes in built:
            self.add_object(type_name, ("track", track), attributes)

    def meta_objects_packet(self, message):
        try:
            annotations = member(member(message["meta"], "metadata"), "annotations")
            if annotations is None or (isinstance(annotations, (list, dict)) and not annotations):
                return
            if not isinstance(annotations, (list, dict)):
                annotations = [annotations]
            built = []
            for annotation in elements(annotations):
                if annotation is None:
                    annotation = {}
                track = int_of(member(annotation, "track_id"))
                cls = annotation.get("class")
                if not self.enable_metadata and not self.captions.check(track):
                    continue
                if (self.skip_null_plate and cls == "lp" and annotation.get("lp_text") is None
                        and not self.plates.check(track)):
                    continue
                if self.skip_null_face and cls == "face" and annotation.get("face") is None:
                    continue
                type_name = OBJECT_TYPE_NAMES.get(text_of(cls), "object")
                attributes = [name for name, cache in
                              (("caption", self.captions), ("plate", self.plates), ("group", self.groups))
                              if cache.check(track)]
                box = annotation.get("bbox")
                if not isinstance(box, (list, dict)):
                    raise Failure("bbox is not an array")
                for index in range(4):
                    float_of(pointer(box, [str(index)]))
                built.append((type_name, track, attributes))
        except Failure:
            self.exceptions["generateObjectMetadataPacket_only"] += 1
            return
        self.meta_packets += 1
        if not built:
            self.empty_meta_packets += 1
        for type_name, track, attributes in built:
            self.add_object(type_name, ("track", track), attributes)

    def summary(self):
        def table(counter):
            return {"total": sum(counter.values()), "byName": dict(sorted(counter.items()))}

        return {
            "id": self.camera["id"],
            "name": self.camera["name"],
            "messagesPublished": self.messages,
            "eventPackets": {"total": sum(self.events.values()),
                             "byType": dict(sorted(self.events.items()))},
            "objectPackets": {
                "total": self.counter_packets + self.event_object_packets + self.meta_packets,
                "counter": self.counter_packets,
                "eventObjects": self.event_object_packets,
                "meta": self.meta_packets,
                "metaWithoutObjects": self.empty_meta_packets,
            },
            "distinctTrackIds": len(self.tracks),
            "objects": {"total": sum(self.objects.values()), "byType": dict(sorted(self.objects.items()))},
            "attributes": table(self.attributes),
            "exceptionLines": {"total": sum(self.exceptions.values()),
                               "byOperation": dict(sorted(self.exceptions.items()))},
        }


def parses(text):
    try:
        json.loads(text, parse_constant=CameraTally._no_constant)
        return True
    except ValueError:
        return False


def expectations(lines, malformed, settings):
    tallies = [CameraTally(camera, settings) for camera in CAMERAS]
    logged = {}
    for number, text in enumerate(lines, 1):
        owners = [t for t in tallies if text.startswith(routing_prefix(t.camera))]
        if len(owners) != 1:
            raise Unmodelled("line %d reaches %d cameras" % (number, len(owners)))
        before = collections.Counter(owners[0].exceptions)
        owners[0].handle(text)
        new_lines = owners[0].exceptions - before
        if new_lines:
            logged[number] = sorted(new_lines.elements())

    # Only the lines made malformed on purpose may log, so a slip in the scene shows at once.
    if set(logged) != {m["line"] for m in malformed}:
        raise Unmodelled("lines that log exceptions: %s; meant to: %s"
                         % (sorted(logged), [m["line"] for m in malformed]))
    for entry in malformed:
        entry["parses"] = parses(lines[entry["line"] - 1])
        entry["exceptionLines"] = logged[entry["line"]]
    return {
        "recording": "two_cameras.jsonl",
        "lines": len(lines),
        "rate": RATE,
        "settings": settings,
        "malformedLines": malformed,
        "cameras": [t.summary() for t in tallies],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out-dir", default=os.path.dirname(os.path.abspath(__file__)))
    args = parser.parse_args()

    lines, malformed = generate()
    expected = expectations(lines, malformed, DEFAULT_SETTINGS)
    with open(os.path.join(args.out_dir, "two_cameras.jsonl"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(args.out_dir, "two_cameras.expected.json"), "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(expected, indent=2, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
