// palimar._screen.render_screen and what it needs from the module.
#pragma once

#include "python/python.hpp"

// Takes numpy.empty and the uint32 dtype, for the pictures made when no out is given, and
// fills the built-in master palette; false with an exception set.
bool prepare_render_screen();

PyObject* render_screen(PyObject* module, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names);
