/*
 * Holds two JSON texts that describe the plug-in: one gives its identity and the engine's settings
 * page, the other the streams a device agent takes and the camera's settings page. Each text sits
 * in a function of its own, which builds a string on the first call and returns a reference to
 * that same string from then on. The two functions share no state and may be called in either
 * order. Nothing here parses the JSON, so a missing comma still compiles and shows up only when a
 * reader, such as the tests, parses the text.
 */
#include "plugin/manifests.h"

namespace nx::vms_server_plugins::analytics::sample {

// Items are told apart by name, but the tests also find them by position: ServicePort is item 0
// and ReceiveOnlyOwnCameras item 7, so a setting put in between shifts the indexes after it.
// MetricsPort may go down to 0, where ServicePort stops at 1024, because MetricsSettings::parse()
// takes 0 as no endpoint. A text field sets no limits of its own: a host name typed into
// MetricsAddress passes the page and is refused by that parse, once a port other than 0 is set.
const std::string& pluginManifest()
{
    // The raw literal starts with the line break that follows its opening bracket. Adding 1 to the
    // pointer steps over that one character, so the string begins with the brace; if the JSON were
    // moved up to the opening line, the same 1 would cut off the brace itself. Backslashes reach
    // the JSON parser as they are written, and the text must not contain the closing mark, a
    // bracket followed by json and a quote. As a local static the string is initialized once, even
    // if two threads make the first call together.
    static const std::string manifest = /*suppress newline*/ 1 + R"json(
{
    "id": "zelvaron.plugin",
    "name": "Zelvaron Analytics Plugin",
    "description": "Zelvaron Analytics Plugin",
    "version": "1.1.0",
    "vendor": "Zelvaron",
    "engineSettingsModel": {
        "type": "Settings",
        "items": [
            {
                "type": "GroupBox",
                "caption": "Engine settings",
                "items": [
                    {
                        "type": "SpinBox",
                        "name": "ServicePort",
                        "caption": "Service Port",
                        "defaultValue": 9911,
                        "minValue": 1024,
                        "maxValue": 65535
                    },
                    {
                        "type": "TextField",
                        "name": "AllowedPublishers",
                        "caption": "Allowed Publishers",
                        "description": "Comma-separated addresses or CIDR blocks; empty: anyone",
                        "defaultValue": ""
                    },
                    {
                        "type": "TextField",
                        "name": "ServiceAddress",
                        "caption": "Service Address",
                        "description": "* for every interface, or an address of this server",
                        "defaultValue": "*"
                    },
                    {
                        "type": "SpinBox",
                        "name": "MetricsPort",
                        "caption": "Metrics Port",
                        "description": "HTTP port of the Prometheus endpoint /metrics; 0: none",
                        "defaultValue": 0,
                        "minValue": 0,
                        "maxValue": 65535
                    },
                    {
                        "type": "TextField",
                        "name": "MetricsAddress",
                        "caption": "Metrics Address",
                        "description": "An address of this server for the metrics endpoint",
                        "defaultValue": "127.0.0.1"
                    },
                    {
                        "type": "TextField",
                        "name": "CurveSecretKeyFile",
                        "caption": "CURVE Secret Key File",
                        "description": "Path of the server's CURVE key file (mode 0600); empty: no encryption",
                        "defaultValue": ""
                    },
                    {
                        "type": "TextField",
                        "name": "AllowedPublisherKeys",
                        "caption": "Allowed Publisher Keys",
                        "description": "Comma-separated CURVE public keys of the publishers; empty: any key",
                        "defaultValue": ""
                    },
                    {
                        "type": "CheckBox",
                        "name": "ReceiveOnlyOwnCameras",
                        "caption": "Receive Only Own Cameras",
                        "description": "Subscribe at the analytics server to this server's cameras only",
                        "defaultValue": false,
                        "value": false
                    }
                ]
            }
        ]
    }
}
)json";
    // The reference stays good until the program's statics are destroyed, so a caller may keep it,
    // or a c_str() taken from it, without a copy. The string is const, so one caller cannot change
    // what the next one gets.
    return manifest;
}

// The stream types are one string joined with bars, not a JSON array. Check boxes carry their
// state twice, as defaultValue and as value, and the tests expect both to be equal, so change them
// together. The Separator has no name, caption or default, so code that walks the items cannot
// count on those keys. timeCorrection is in milliseconds and signed: -5000 to 5000 is five seconds
// either way. Each Repeater describes five figures by one template, in which # takes the place of
// the figure's number in names and captions.
const std::string& engineManifest()
{
    // The region figures are offered to the operator only; nothing in the plug-in reads them.
    static const std::string manifest = /*suppress newline*/ 1 + R"json(
{
    "capabilities": "",
    "streamTypeFilter": "motion|compressedVideo|metadata",
    "preferredStream": "primary",
    "deviceAgentSettingsModel": {
        "type": "Settings",
        "items": [
            {
                "type": "GroupBox",
                "caption": "Engine settings",
                "items": [
                    {
                        "type": "CheckBox",
                        "name": "skipNullFaceObject",
                        "caption": "Ignore Metadata (unanalyzed face objects)",
                        "defaultValue": true,
                        "value": true
                    },
                    {
                        "type": "CheckBox",
                        "name": "skipNullPlateObject",
                        "caption": "Ignore Metadata (unanalyzed plate objects)",
                        "defaultValue": true,
                        "value": true
                    },
                    {
                        "type": "CheckBox",
                        "name": "showCounter",
                        "caption": "Show Counter",
                        "defaultValue": true,
                        "value": true
                    },
                    {
                        "type": "Separator"
                    },
                    {
                        "type": "CheckBox",
                        "name": "enableDebugDump",
                        "caption": "Enable Debug Dump (for Debugging, not recommended)",
                        "defaultValue": false,
                        "value": false
                    },
                    {
                        "type": "CheckBox",
                        "name": "enableMetadata",
                        "caption": "Enable Metadata (for Debugging, not recommended)",
                        "defaultValue": false,
                        "value": false
                    },
                    {
                        "type": "SpinBox",
                        "name": "timeCorrection",
                        "caption": "Metadata Timestamp Correction (ms)",
                        "defaultValue": 0,
                        "minValue": -5000,
                        "maxValue": 5000
                    }
                ]
            }
        ],
        "sections": [
            {
                "type": "Section",
                "caption": "ROI",
                "items": [
                    {
                        "type": "GroupBox",
                        "caption": "Polygons",
                        "items": [
                            {
                                "type": "Repeater",
                                "count": 5,
                                "template": {
                                    "type": "GroupBox",
                                    "caption": "Polygon #",
                                    "filledCheckItems": ["polygon#.figure"],
                                    "items": [
                                        {
                                            "type": "PolygonFigure",
                                            "name": "polygon#.figure",
                                            "minPoints": 4,
                                            "maxPoints": 16
                                        }
                                    ]
                                }
                            }
                        ]
                    },
                    {
                        "type": "GroupBox",
                        "caption": "Lines",
                        "items": [
                            {
                                "type": "Repeater",
                                "count": 5,
                                "template": {
                                    "type": "GroupBox",
                                    "caption": "Line #",
                                    "filledCheckItems": ["line#.figure"],
                                    "items": [
                                        {
                                            "type": "LineFigure",
                                            "name": "line#.figure"
                                        }
                                    ]
                                }
                            }
                        ]
                    }
                ]
            }
        ]
    }
}
)json";
    // This is a different static from the one in pluginManifest(), though both are called
    // manifest: each is local to its function and is built only when that function is first
    // called. The line break before the closing mark stays at the end of the string, where JSON
    // allows white space.
    return manifest;
}

} // namespace nx::vms_server_plugins::analytics::sample
