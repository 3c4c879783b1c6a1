// The row loops as the modules that run them show them to Python: PALIMAR_ROW_LOOPS refused
// when a module is imported, and the loops in use named.
#pragma once

#include <cstring>

#include "picture/row_loop_choice.hpp"
#include "python/python.hpp"

// False, with ImportError set, where PALIMAR_ROW_LOOPS names no kind of loops or one whose
// instructions this CPU lacks.
inline bool row_loops_accepted() {
    const picture::row_loops_choice& choice = picture::row_loops_chosen();
    switch (choice.refusal) {
        case picture::row_loops_refusal::none:
            return true;
        case picture::row_loops_refusal::unknown_kind:
            PyErr_Format(PyExc_ImportError,
                         "PALIMAR_ROW_LOOPS=%s: no such row loops (scalar, masked_stores, blends "
                         "or avx512)",
                         choice.requested);
            return false;
        case picture::row_loops_refusal::instructions_missing:
            for (const picture::row_loops_kind& kind : picture::row_loops_kinds) {
                if (std::strcmp(kind.name, choice.requested) == 0) {
                    PyErr_Format(PyExc_ImportError, "PALIMAR_ROW_LOOPS=%s: this CPU has no %s",
                                 choice.requested, kind.needs);
                }
            }
            return false;
    }
    return true;
}

// (loops, chosen_by, vendor, family, model): the kind's name; "cpu" where the table of CPUs
// chose it, "PALIMAR_ROW_LOOPS" or "build"; the CPU as CPUID names it.
inline PyObject* row_loops_in_use(PyObject*, PyObject*) {
    static constexpr const char* chosen_by[] = {"cpu", "PALIMAR_ROW_LOOPS", "build"};
    static constexpr const char* vendors[] = {"other", "AMD", "Intel"};
    const picture::row_loops_choice& choice = picture::row_loops_chosen();
    return Py_BuildValue(
        "(sssII)", picture::kind_of(choice.loops).name, chosen_by[static_cast<int>(choice.source)],
        vendors[static_cast<int>(choice.cpu.vendor)], choice.cpu.family, choice.cpu.model);
}
