# SPDX-License-Identifier: GPL-3.0-or-later
"""What the benchmarks share: loading a sibling script whose file name is no
Python module name (convert-bench.py) as a module, so that every benchmark
asks the same settings of every program, and making the source clips."""

import importlib.machinery
import os
import subprocess
import types

HERE = os.path.dirname(os.path.abspath(__file__))


def load(file_name, name=None):
    """The benchmark script bench/FILE_NAME, run once as a module."""
    path = os.path.join(HERE, file_name)
    name = name or os.path.splitext(file_name)[0].replace("-", "_")
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = types.ModuleType(name)
    module.__file__ = path
    loader.exec_module(module)
    return module


def make_clips(folder, recipes, note=""):
    """Each (file name, ffmpeg arguments) of `recipes` made in `folder` once,
    and the paths in their order. A clip is written under a hidden name and
    renamed when whole, so that an interrupted run neither leaves half a
    clip under its name nor a file a folder's conversion would take in."""
    paths = []
    for name, args in recipes:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            print(f"making {name}{note} ...", flush=True)
            tmp = os.path.join(folder, ".part-" + name)
            subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error"] + args + [tmp], check=True)
            os.replace(tmp, path)
        paths.append(path)
    return paths
