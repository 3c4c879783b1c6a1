// palimar._screen.screen_events, and the type of what it returns, ScreenEvents.
#pragma once

#include "python/python.hpp"

// Makes ScreenEvents, once a process, and adds it to the module; false with an exception set.
bool prepare_screen_events(PyObject* module);

PyObject* screen_events(PyObject* module, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names);
