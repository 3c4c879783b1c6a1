/*
 * Finds NumPy's C function table through a capsule, stores its address where NumPy's macros and
 * the module state expect it, and then uses the table to ask NumPy for its own versions and byte
 * order. Any failure along the way leaves a specific error set, which the public function wraps in
 * one ImportError.
 */
#include "numpy_interface.hpp"

#include "module_state.hpp"
#include "python/py_ref.hpp"

// NumPy's headers reach the interface table through these names.
void** palimar_tilvex_numpy_api = nullptr;
int palimar_tilvex_numpy_apiPyArray_RUNTIME_VERSION = 0;

namespace {

// Raises the check's own error; the caller turns it into the ImportError.
bool load_interface_table() {
    // NumPy 2 keeps this module under numpy._core and NumPy 1 under numpy.core. Only a missing
    // module leads to the second attempt; an error raised while the first one loads is reported as
    // it is.
    py_ref multiarray(PyImport_ImportModule("numpy._core._multiarray_umath"));
    if (!multiarray && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        PyErr_Clear();
        multiarray = py_ref(PyImport_ImportModule("numpy.core._multiarray_umath"));
    }
    if (!multiarray) {
        return false;
    }
    py_ref capsule(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    if (!capsule) {
        return false;
    }
    if (!PyCapsule_CheckExact(capsule.get())) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is not a capsule");
        return false;
    }
    // A capsule yields its pointer only for a matching name, so the null here requires one that
    // was created without a name.
    void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (table == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API holds a null pointer");
        }
        return false;
    }
    // This must come before the version calls below, which are macros that call through this
    // pointer.
    palimar_tilvex_numpy_api = table;
    state.numpy_api = table;
    if (PyArray_GetNDArrayCVersion() > NPY_ABI_VERSION) {
        PyErr_Format(PyExc_RuntimeError,
                     "module compiled against NumPy ABI version 0x%x, but this NumPy has 0x%x",
                     static_cast<unsigned>(NPY_ABI_VERSION), PyArray_GetNDArrayCVersion());
        return false;
    }
    state.numpy_feature_level = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    palimar_tilvex_numpy_apiPyArray_RUNTIME_VERSION = state.numpy_feature_level;
    // The level is a minimum: a NumPy with a higher one passes, while the ABI check above refuses
    // a higher number.
    if (state.numpy_feature_level < NPY_FEATURE_VERSION) {
        PyErr_Format(PyExc_RuntimeError,
                     "module compiled against NumPy C-API level 0x%x, but this NumPy has 0x%x",
                     static_cast<unsigned>(NPY_FEATURE_VERSION), state.numpy_feature_level);
        return false;
    }
    if (PyArray_GetEndianness() != NPY_CPU_LITTLE) {
        PyErr_SetString(PyExc_RuntimeError, "NumPy reports a byte order other than little-endian");
        return false;
    }
    return true;
}

}  // namespace

bool import_numpy_interface() {
    if (load_interface_table()) {
        return true;
    }
    // The cause stays attached, so the reason is shown beneath the ImportError.
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_ImportError,
                    "numpy.core.multiarray failed to import (palimar.tilvex loads NumPy's C "
                    "interface when it is imported and cannot work without it: install NumPy "
                    "1.25 or later for this Python)");
    PyObject* error = PyErr_GetRaisedException();
    // Both setters take over a reference, so the context gets a new one and the cause receives the
    // one held here.
    PyException_SetContext(error, Py_NewRef(cause));
    PyException_SetCause(error, cause);
    PyErr_SetRaisedException(error);
    return false;
}
