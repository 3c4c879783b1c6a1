"""Shared by the model, soak and hostile tests: arrays that log every view they grant
and every release they receive, what a real call came to, and the figures of a run."""

import atexit
import json
import os

import numpy as np
from exporters import ExportingArray, ViewSpec
from model import Done, Failure
from tracebacks import module_entries

PyBUF_WRITABLE = 0x0001
READ_FLAGS = 28
WRITE_FLAGS = 29
NOT_WRITABLE = "memoryview: underlying buffer is not writable"


class LoggingArray(ExportingArray):
    """An ExportingArray that writes ("grant", label, flags, view id) and ("release", label,
    view id) into `log` (a list that several arrays may share) and counts per view, so that
    a release of a view never granted, or a second release, shows.

    It always exports the view of its `spec`: a view that the interpreter builds over memory
    it does not own, so that each release reaches `__release_buffer__` exactly when the
    consumer releases, with the very view that was granted."""

    def __array_finalize__(self, obj):
        super().__array_finalize__(obj)
        self.log = []
        self.label = None
        self.views = {}  # id -> [view, releases]

    def __buffer__(self, flags):
        if self.refuse is not None:
            raise self.refuse
        if self.spec.readonly and flags & PyBUF_WRITABLE:
            raise BufferError(NOT_WRITABLE)
        view = self.spec.memoryview()
        self.granted.append(flags)
        self.views[id(view)] = [view, 0]
        self.log.append(("grant", self.label, flags, id(view)))
        return view

    def __release_buffer__(self, view):
        entry = self.views.get(id(view))
        assert entry is not None and entry[0] is view, "release of a view never granted"
        entry[1] += 1
        self.released.append(view)
        self.log.append(("release", self.label, id(view)))
        view.release()

    def check_balanced(self):
        """Every view granted was released exactly once."""
        counts = [releases for _, releases in self.views.values()]
        assert counts == [1] * len(counts), f"releases per view: {counts}"
        assert self.outstanding == 0


def own_view(array):
    """A ViewSpec that describes `array` as NumPy itself exports it."""
    array = np.asarray(array)
    return ViewSpec(
        array,
        format=memoryview(array).format.encode(),
        shape=array.shape,
        strides=array.strides,
        itemsize=array.itemsize,
        readonly=not array.flags.writeable,
    )


def logged(array, label=None, log=None, spec=None):
    """`array` as a LoggingArray that exports `spec`, or its own view."""
    wrapped = np.asarray(array).view(LoggingArray)
    wrapped.label = label
    if log is not None:
        wrapped.log = log
    wrapped.spec = own_view(array) if spec is None else spec
    return wrapped


def shaped(shape, label=None, log=None, spec=None):
    """A LoggingArray of any shape that owns no memory of its own (all strides 0) and
    exports `spec`."""
    dummy = np.lib.stride_tricks.as_strided(
        np.zeros(1, np.uint32), shape=shape, strides=(0,) * len(shape)
    )
    return logged(dummy, label, log, spec)


def outcome_of(function, positional, keywords=()):
    """What a real call came to, in the model's terms; the module's traceback entry must be
    the only one and must name the function."""
    try:
        result = function(*positional, **dict(keywords))
    except Exception as error:
        found = module_entries(error)
        assert len(found) <= 1, found
        line = None
        if found:
            name, line = found[0]
            assert name == "palimar.tilvex." + function.__name__, name
        return Failure(type(error), str(error), line)
    return Done(result)


# -- figures of a run -------------------------------------------------------------------------

_figures = {}


def count(name, amount=1):
    _figures[name] = _figures.get(name, 0) + amount


def _write_figures():
    path = os.environ.get("PALIMAR_FIGURES")
    if path and _figures:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps(_figures) + "\n")


atexit.register(_write_figures)
