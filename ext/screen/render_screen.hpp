// palimar._screen.render_screen and what it needs from the module.
#pragma once

#include "python/python.hpp"

// NumPy is imported at the first picture made, not when the module is, so that importing the
// package leaves NumPy's import checks to palimar.tilvex.
PyObject* render_screen(PyObject* module, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names);
