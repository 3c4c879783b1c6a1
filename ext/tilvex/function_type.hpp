// module_function: the callable type of the module's functions, which carry the attributes
// of a Python function so that introspection, pickling and method binding work on them.
#pragma once

#include "python/python.hpp"

struct module_function {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* code;
    PyObject* globals;
    PyObject* annotations;  // made on first access
    PyObject* dict;
    PyObject* weakrefs;
};

extern PyTypeObject module_function_type;

// A new function object, or null with an exception set.
PyObject* new_module_function(vectorcallfunc call, PyObject* name, PyObject* module, PyObject* code,
                              PyObject* globals);
