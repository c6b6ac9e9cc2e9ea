#!/usr/bin/python3
"""Adds collections of a long-lived set-up to a home laid out by make_obs_home.py.

  make_scale_home.py [--no-extras] CONFIG_DIR     writes the files, prints their sizes
  make_scale_home.py expect collections CONFIG_DIR
  make_scale_home.py expect scenes | items
  make_scale_home.py expect registered CONFIG_DIR

Writes into CONFIG_DIR/basic/scenes the collection "Scale Main" (80 scenes
"Scene 01".. "Scene 80", each placing 25 of 200 colour sources, about
1.2 MB) and, unless --no-extras, three more, "Scale Extra 1" to "Scale Extra
3", of 900 colour sources each, every one with about twenty settings and a
crop filter (about 2 MB a file). The files are compact JSON, as OBS 29
saves them. OBS only ever loads "Scale Main"; the
others are read whenever OBS lists its collections.

`expect` prints, as compact JSON, what obs-websocket must report once OBS
has loaded "Scale Main": every collection in the folder in the order OBS
lists them (by file name), its scenes in the front-end's order, or the
sources "Scene 01" places; or what the module's parameterised registration
must list, in the short form of `frames.py registered`.
"""

import glob
import json
import os
import sys

import make_obs_home as home

MAIN = "Scale Main"
SCENES = 80
ITEMS_PER_SCENE = 25
MAIN_SOURCES = 200
EXTRAS = 3
EXTRA_SOURCES = 900
EXTRA_SCENES = 30


def scene_name(i):
    return "Scene %02d" % (i + 1)


def colour_name(i):
    return "Colour %03d" % i


def placed_in(scene_index):
    # Neighbouring scenes share most of their sources, as in a real set-up;
    # every scene names 25 different ones.
    return [colour_name((scene_index * 7 + j) % MAIN_SOURCES) for j in range(ITEMS_PER_SCENE)]


def main_collection():
    inputs = [home.colour(colour_name(i), 0xFF000000 | (i * 0x010305)) for i in range(MAIN_SOURCES)]
    scenes = [home.scene(scene_name(s), placed_in(s)) for s in range(SCENES)]
    return home.collection(MAIN, scenes, [], inputs, scene_name(0))


def crop_filter(name):
    return home.source(name, "crop_filter",
                       {"relative": True, "left": 2, "top": 2, "right": 2, "bottom": 2})


def heavy_colour(collection_index, i):
    name = "Old %d Colour %03d" % (collection_index, i)
    src = home.colour(name, 0xFF000000 | (i * 0x030507 % 0xFFFFFF))
    # What years of editing leave in a source's settings.
    for k in range(16):
        src["settings"]["kept_setting_%02d" % k] = "value %d of %s" % (k, name)
    src["filters"] = [crop_filter("Crop of " + name)]
    return src


def extra_collection(collection_index):
    inputs = [heavy_colour(collection_index, i) for i in range(EXTRA_SOURCES)]
    per_scene = EXTRA_SOURCES // EXTRA_SCENES
    scenes = [home.scene("Old %d Scene %02d" % (collection_index, s + 1),
                         [inputs[s * per_scene + j]["name"] for j in range(per_scene)])
              for s in range(EXTRA_SCENES)]
    return home.collection("Scale Extra %d" % collection_index, scenes, [], inputs,
                           scenes[0]["name"])


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def collections_in(config):
    names = []
    for path in sorted(glob.glob(os.path.join(config, "basic", "scenes", "*.json"))):
        with open(path, encoding="utf-8") as f:
            names.append(json.load(f)["name"])
    return names


def write_collection(config, file_name, data):
    path = os.path.join(config, "basic", "scenes", file_name + ".json")
    # Compact, as OBS 29 writes its collections: what OBS reads is the bytes.
    home.write(path, compact(data))
    print("%s %s %d bytes" % (file_name + ".json", data["name"], os.path.getsize(path)))


def main(argv):
    if argv[:1] == ["expect"] and len(argv) >= 2:
        what = argv[1]
        if what == "collections" and len(argv) == 3:
            print(compact(collections_in(argv[2])))
        elif what == "registered" and len(argv) == 3:
            # Colour sources only: each scene's 25 are video, none audio.
            print(compact({"collections": collections_in(argv[2]), "scenes": SCENES,
                           "video": SCENES * ITEMS_PER_SCENE, "audio": 0}))
        elif what == "scenes":
            print(compact([scene_name(s) for s in range(SCENES)]))
        elif what == "items":
            print(compact([[n, True] for n in placed_in(0)]))
        else:
            sys.stderr.write(__doc__)
            return 2
        return 0
    extras = True
    if argv[:1] == ["--no-extras"]:
        extras, argv = False, argv[1:]
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    (config,) = argv
    if not os.path.isdir(os.path.join(config, "basic", "scenes")):
        sys.stderr.write("make_scale_home.py: %s has no basic/scenes; run make_obs_home.py first\n" % config)
        return 1
    write_collection(config, "scale_main", main_collection())
    if extras:
        for c in range(1, EXTRAS + 1):
            write_collection(config, "scale_extra_%d" % c, extra_collection(c))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
