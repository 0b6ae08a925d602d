#pragma once

// The messages the benchmarks feed the plug-in, in the analytics server's own shape (the
// bundled recording's), so that the figures speak of what a server really sends.

#include <cstdio>
#include <string>

namespace zelvaron::bench {

inline constexpr char kCameraId[] = "{4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F9A8B}";
inline constexpr char kRoutingPrefix[] = R"({"src_uuid":"4C1B2A39-8E7D-4F60-9A5B-3C2D1E0F9A8B")";

/** The first track number of the benchmarks' annotations; kNamingEvent names 50 from it. */
inline constexpr int kFirstTrack = 101;

/** An event with a counter and three objects: a plate with its texts, a car and a person. */
inline const std::string kEventMessage = std::string(kRoutingPrefix)
    + R"(,"timestamp":1715679003400,"caption":"LPR","description":"Plate 7ABC123 read at Gate 1",)"
      R"("source":"lpr_gate","event":{"trigger":"line","channel":2,"ts_us":1715679003400000,)"
      R"("counter":{"value":[1622],"init":false},"object_list":[)"
      R"({"tid":101,"class":"lp","score":0.97,"bbox":{"x0":0.41,"y0":0.52,"x1":0.47,"y1":0.56},)"
      R"("lp_text":"7ABC123","lp_group_str":"VIP"},)"
      R"({"tid":102,"class":"car","score":0.91,"bbox":{"x0":0.30,"y0":0.40,"x1":0.62,"y1":0.70}},)"
      R"({"tid":103,"class":"human","score":0.88,"bbox":{"x0":0.70,"y0":0.20,"x1":0.74,"y1":0.45}}]}})";

/**
 * A meta message with `count` annotations of the tracks from kFirstTrack on: persons, cars and
 * plates (whose "lp_text" is set, so the plate rule keeps them), about 1 KB for 10.
 */
inline std::string metaMessage(int count)
{
    static const char* const kClasses[] = {"person", "car", "lp"};
    std::string text = std::string(kRoutingPrefix)
        + R"(,"timestamp":1715679001000,"meta":{"source":"rtsp://entrance.cam.local/stream1",)"
          R"("topic":"detections","timestamp":1715679001.0,"process_time":40.1,)"
          R"("metadata":{"frame_id":1015,"annotations":[)";
    for (int i = 0; i < count; ++i)
    {
        char annotation[200];
        const double x = 0.01 + 0.018 * (i % 50);
        std::snprintf(annotation, sizeof(annotation),
            R"(%s{"track_id":%d,"class":"%s","bbox":[%.4f,0.3528,%.4f,0.6521],"score":0.86%s})",
            i ? "," : "", kFirstTrack + i, kClasses[i % 3], x, x + 0.0788,
            i % 3 == 2 ? R"(,"lp_text":"")" : "");
        text += annotation;
    }
    text += "]}}}";
    return text;
}

/** An event message naming the 50 tracks of the meta messages, so that their objects carry a
 * caption (and a plate for the plates) under the settings page's defaults. */
inline std::string namingEvent()
{
    std::string text = std::string(kRoutingPrefix)
        + R"(,"caption":"Entrance","description":"tracks","source":"intrusion","event":{"object_list":[)";
    for (int i = 0; i < 50; ++i)
    {
        char entry[200];
        std::snprintf(entry, sizeof(entry),
            R"(%s{"tid":%d,"class":"person","bbox":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.3}%s})",
            i ? "," : "", kFirstTrack + i,
            i % 3 == 2 ? R"(,"lp_text":"7ABC123","lp_group_str":"")" : "");
        text += entry;
    }
    text += "]}}";
    return text;
}

} // namespace zelvaron::bench
