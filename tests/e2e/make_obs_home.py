#!/usr/bin/python3
"""Lays out a throwaway OBS configuration for the end-to-end run.

  make_obs_home.py [--studio-mode] [--rtmp-port PORT] CONFIG_DIR RECORDING_DIR

CONFIG_DIR becomes $HOME/.config/obs-studio: global.ini (obs-websocket on
127.0.0.1:4455 without authentication, no first-run wizard; studio mode on
at start with --studio-mode), the profile "E2E" (simple output, x264 at
800 kbit/s, 640x360 at 30 fps, recordings into RECORDING_DIR, reconnecting
one second after a lost stream; with --rtmp-port a custom stream server
rtmp://127.0.0.1:PORT/live) and two scene collections, "E2E One" and
"E2E Two".

The collection files follow the format OBS 29 writes itself at exit: every
source with its common fields, scenes as sources of id "scene" whose items
live in settings.items, groups in the top-level "groups" array, and the
desktop and microphone channels as DesktopAudioDevice1 / AuxAudioDevice1.
"""

import json
import os
import sys

OBS_29_0_2 = 486539266  # LIBOBS_API_VER of 29.0.2, what OBS stores as prev_ver

# What the module reports about the fixture, checked by run-e2e: scene names
# in the front-end's order, and per scene the video and audio sources it
# places directly (groups and nested scenes count as video sources, their
# content does not).
COLLECTION_ONE = "E2E One"
COLLECTION_TWO = "E2E Two"


def source(name, source_id, settings, versioned_id=None, mixers=0, hotkeys=None):
    return {
        "balance": 0.5,
        "deinterlace_field_order": 0,
        "deinterlace_mode": 0,
        "enabled": True,
        "flags": 0,
        "hotkeys": hotkeys if hotkeys is not None else {},
        "id": source_id,
        "mixers": mixers,
        "monitoring_type": 0,
        "muted": False,
        "name": name,
        "prev_ver": OBS_29_0_2,
        "private_settings": {},
        "push-to-mute": False,
        "push-to-mute-delay": 0,
        "push-to-talk": False,
        "push-to-talk-delay": 0,
        "settings": settings,
        "sync": 0,
        "versioned_id": versioned_id or source_id,
        "volume": 1.0,
    }


AUDIO_HOTKEYS = {
    "libobs.mute": [],
    "libobs.push-to-mute": [],
    "libobs.push-to-talk": [],
    "libobs.unmute": [],
}


def colour(name, argb, width=160, height=90):
    return source(name, "color_source",
                  {"color": argb, "width": width, "height": height},
                  versioned_id="color_source_v3")


def pulse(name, kind):
    return source(name, kind, {"device_id": "default"}, mixers=255,
                  hotkeys=dict(AUDIO_HOTKEYS))


def item(item_id, name, visible=True, x=0.0, y=0.0):
    return {
        "align": 5,
        "blend_method": "default",
        "blend_type": "normal",
        "bounds": {"x": 0.0, "y": 0.0},
        "bounds_align": 0,
        "bounds_type": 0,
        "crop_bottom": 0,
        "crop_left": 0,
        "crop_right": 0,
        "crop_top": 0,
        "group_item_backup": False,
        "hide_transition": {"duration": 0},
        "id": item_id,
        "locked": False,
        "name": name,
        "pos": {"x": x, "y": y},
        "private_settings": {},
        "rot": 0.0,
        "scale": {"x": 1.0, "y": 1.0},
        "scale_filter": "disable",
        "show_transition": {"duration": 0},
        "visible": visible,
    }


def scene(name, item_names, kind="scene", hidden=(), groups=()):
    items = []
    for i, n in enumerate(item_names):
        for group in groups:
            if group["name"] == n:
                # OBS keeps a copy of a group's items in the scene itself,
                # just before the group's own item, placed in scene
                # coordinates, and writes it so.
                for inner in group["settings"]["items"]:
                    pos = {"x": inner["pos"]["x"] + 20.0 * i,
                           "y": inner["pos"]["y"] + 10.0 * i}
                    items.append(dict(inner, group_item_backup=True, pos=pos))
        items.append(item(i + 1, n, visible=(i not in hidden), x=20.0 * i, y=10.0 * i))
    hotkeys = {"OBSBasic.SelectScene": []} if kind == "scene" else {}
    for n in sorted(set(item_names)):
        hotkeys["libobs.hide_scene_item." + n] = []
        hotkeys["libobs.show_scene_item." + n] = []
    settings = {"custom_size": False, "id_counter": len(items), "items": items}
    if kind == "group":
        settings.update({"custom_size": True, "cx": 160, "cy": 90})
    return source(name, kind, settings, hotkeys=hotkeys)


def collection(name, scenes, groups, inputs, current):
    return {
        "DesktopAudioDevice1": pulse("Desktop Audio", "pulse_output_capture"),
        "AuxAudioDevice1": pulse("Mic/Aux", "pulse_input_capture"),
        "current_program_scene": current,
        "current_scene": current,
        # A cut: with a fade, a switch every few ms restarts the fade
        # and OBS announces no scene change until the switching stops.
        "current_transition": "Cut",
        "groups": groups,
        "modules": {},
        "name": name,
        "preview_locked": False,
        "quick_transitions": [],
        "saved_projectors": [],
        "scaling_enabled": False,
        "scaling_level": 0,
        "scaling_off_x": 0.0,
        "scaling_off_y": 0.0,
        "scene_order": [{"name": s["name"]} for s in scenes],
        "sources": inputs + scenes,
        "transition_duration": 300,
        "transitions": [],
    }


def collection_one():
    inputs = [
        colour("Red", 0xFF0000FF),
        colour("Blue", 0xFFFF0000),
        colour("Green", 0xFF00FF00),
        colour("Grey", 0xFF808080),
        # Audio only: what the mixer actions list and act on.
        pulse("Room Mic", "pulse_input_capture"),
    ]
    groups = [scene("Box", ["Green"], kind="group")]
    scenes = [
        # "Red" twice: the toggle flips each placement on its own. "Grey"
        # starts hidden.
        scene("Main", ["Red", "Blue", "Red", "Grey", "Room Mic", "Box"], hidden=(3,),
              groups=groups),
        # "Room Mic" twice: a mute toggle flips the source once.
        scene("Second", ["Blue", "Room Mic", "Room Mic"]),
        # A scene placed in another: video source of the holder.
        scene("Nested Holder", ["Second", "Green"]),
        scene("Empty", []),
    ]
    return collection(COLLECTION_ONE, scenes, groups, inputs, "Main")


def collection_two():
    inputs = [colour("Yellow", 0xFF00FFFF), colour("White", 0xFFFFFFFF)]
    scenes = [scene("Alpha", ["Yellow"]), scene("Beta", ["White", "Yellow"])]
    return collection(COLLECTION_TWO, scenes, [], inputs, "Alpha")


GLOBAL_INI = """[General]
FirstRun=true
LastVersion={ver}
Pre19Defaults=false
Pre21Defaults=false
Pre23Defaults=false
Pre24.1Defaults=false
EnableAutoUpdates=false
WarnBeforeStartingStream=false
WarnBeforeStoppingStream=false
WarnBeforeStoppingRecord=false

[OBSWebSocket]
ServerEnabled=true
ServerPort=4455
AuthRequired=false
FirstLoad=false
AlertsEnabled=false
ServerPassword=e2e-not-used

[Basic]
Profile=E2E
ProfileDir=E2E
SceneCollection={one}
SceneCollectionFile=e2e_one

[BasicWindow]
SysTrayEnabled=false
PreviewProgramMode={studio}
"""

PROFILE_INI = """[General]
Name=E2E

[Output]
Mode=Simple
Reconnect=true
RetryDelay=1
MaxRetries=20

[SimpleOutput]
FilePath={rec}
RecFormat=mkv
RecQuality=Stream
StreamEncoder=x264
RecEncoder=x264
VBitrate=800
ABitrate=64
Preset=ultrafast

[Video]
BaseCX=640
BaseCY=360
OutputCX=640
OutputCY=360
FPSType=0
FPSCommon=30

[Audio]
SampleRate=48000
ChannelSetup=Stereo
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def stream_service(port):
    return {"settings": {"bwtest": False, "key": "e2e", "server": "rtmp://127.0.0.1:%d/live" % port,
                         "use_auth": False},
            "type": "rtmp_custom"}


def main(argv):
    studio, rtmp_port = False, None
    while argv and argv[0].startswith("--"):
        if argv[0] == "--studio-mode":
            studio, argv = True, argv[1:]
        elif argv[0] == "--rtmp-port" and len(argv) > 1:
            rtmp_port, argv = int(argv[1]), argv[2:]
        else:
            break
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    config, recordings = argv
    write(os.path.join(config, "global.ini"),
          GLOBAL_INI.format(ver=OBS_29_0_2, one=COLLECTION_ONE, studio=str(studio).lower()))
    if rtmp_port is not None:
        write(os.path.join(config, "basic/profiles/E2E/service.json"),
              json.dumps(stream_service(rtmp_port), indent=4, sort_keys=True) + "\n")
    write(os.path.join(config, "basic/profiles/E2E/basic.ini"),
          PROFILE_INI.format(rec=recordings))
    for file_name, data in (("e2e_one", collection_one()), ("e2e_two", collection_two())):
        write(os.path.join(config, "basic/scenes", file_name + ".json"),
              json.dumps(data, indent=4, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
