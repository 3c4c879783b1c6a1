// The definition of a module of functions alone, which keeps no state: every interpreter can
// have its own, with a GIL of its own or with none.
#pragma once

#include "python/python.hpp"

inline PyModuleDef_Slot stateless_slots[] = {
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

inline PyModuleDef stateless_module(const char* name, const char* doc, PyMethodDef* functions) {
    return {PyModuleDef_HEAD_INIT, name,    doc,     0,      functions,
            stateless_slots,       nullptr, nullptr, nullptr};
}
