# SPDX-License-Identifier: GPL-3.0-or-later
"""What the benchmarks share: loading a sibling script whose file name is no
Python module name (convert-bench.py) as a module, so that every benchmark
asks the same settings of every program."""

import importlib.machinery
import os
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
