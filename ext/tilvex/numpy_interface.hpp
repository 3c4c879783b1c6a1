// NumPy's C interface: its import and checks at initialisation, and the array fields that
// the blitter reads. No call goes through NumPy's function table after the checks.
#pragma once

#include <cstdint>

#include "python/python.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL palimar_tilvex_numpy_api
#define NO_IMPORT_ARRAY
#include <numpy/ndarrayobject.h>

// Imports numpy's multiarray module and checks its interface table (ABI version, feature
// level, byte order). On failure an ImportError beginning "numpy.core.multiarray failed to
// import" is set.
bool import_numpy_interface();

// Takes builtins.type and the NumPy types of the check table, checking each one's size.
bool check_types();

// A NumPy array's first two extents as the array records them; the view's own extents stand
// in for an array (a subclass exporting some other view) that has fewer than two.
inline void array_extents(PyObject* array, std::int64_t fallback_rows,
                          std::int64_t fallback_columns, std::int64_t& rows,
                          std::int64_t& columns) {
    auto* fields = reinterpret_cast<PyArrayObject*>(array);
    if (PyArray_NDIM(fields) < 2) {
        rows = fallback_rows;
        columns = fallback_columns;
        return;
    }
    rows = PyArray_DIMS(fields)[0];
    columns = PyArray_DIMS(fields)[1];
}
