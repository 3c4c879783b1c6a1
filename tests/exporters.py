"""Arrays that export views of our choosing, for reaching what NumPy itself never exports.

A Python `__buffer__` on an `ndarray` subclass replaces the array's own export; the view it
returns can carry any format string, shape and strides, built here with the interpreter's
`PyMemoryView_FromBuffer` over memory that a NumPy array owns.
"""

import ctypes

import numpy as np

_Py_ssize_t = ctypes.c_ssize_t


class BufferInfo(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", _Py_ssize_t),
        ("itemsize", _Py_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.POINTER(_Py_ssize_t)),
        ("strides", ctypes.POINTER(_Py_ssize_t)),
        ("suboffsets", ctypes.POINTER(_Py_ssize_t)),
        ("internal", ctypes.c_void_p),
    ]


_from_buffer = ctypes.pythonapi.PyMemoryView_FromBuffer
_from_buffer.argtypes = [ctypes.POINTER(BufferInfo)]
_from_buffer.restype = ctypes.py_object


class ViewSpec:
    """A view over `memory` (a NumPy array that must outlive it), described field by field.

    `format` None exports no format string; shape and strides default to the memory's own.
    """

    def __init__(
        self, memory, *, format=b"I", shape=None, strides=None, itemsize=4, readonly=False, offset=0
    ):
        self.memory = memory
        self.format = None if format is None else ctypes.create_string_buffer(bytes(format))
        shape = memory.shape if shape is None else shape
        strides = memory.strides if strides is None else strides
        self.shape = (_Py_ssize_t * max(len(shape), 1))(*shape)
        self.strides = (_Py_ssize_t * max(len(strides), 1))(*strides)
        self.ndim = len(shape)
        self.itemsize = itemsize
        self.readonly = readonly
        self.offset = offset

    def memoryview(self):
        view = BufferInfo()
        view.buf = self.memory.ctypes.data + self.offset
        view.obj = None
        view.len = self.memory.nbytes
        view.itemsize = self.itemsize
        view.readonly = int(self.readonly)
        view.ndim = self.ndim
        view.format = None if self.format is None else ctypes.cast(self.format, ctypes.c_char_p)
        view.shape = self.shape
        view.strides = self.strides
        return _from_buffer(ctypes.byref(view))


class ExportingArray(np.ndarray):
    """An array that counts the views it grants and releases, in order.

    With `spec` set, it exports that view instead of its own; with `refuse` set, it raises that
    exception instead of granting a view.
    """

    def __array_finalize__(self, obj):
        self.granted = []
        self.released = []
        self.spec = None
        self.refuse = None

    def __buffer__(self, flags):
        if self.refuse is not None:
            raise self.refuse
        view = self.spec.memoryview() if self.spec is not None else super().__buffer__(flags)
        self.granted.append(flags)
        return view

    def __release_buffer__(self, view):
        self.released.append(view)
        view.release()

    @property
    def outstanding(self):
        return len(self.granted) - len(self.released)


def exporting(array, spec=None):
    """`array` seen as an ExportingArray over the same memory."""
    wrapped = np.asarray(array).view(ExportingArray)
    if spec is not None:
        wrapped.spec = spec
    return wrapped
