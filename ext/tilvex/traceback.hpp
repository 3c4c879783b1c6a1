// Traceback entries that name the module's functions and the step that failed.
#pragma once

#include "module_state.hpp"

// Where a call failed: the qualified name of the function and the line of the failing step.
struct traceback_site {
    text function;
    int line;
};

// Adds an entry for the site to the pending exception's traceback. If the entry cannot be
// made, the error of that failure replaces the pending one.
void add_traceback(traceback_site site);
