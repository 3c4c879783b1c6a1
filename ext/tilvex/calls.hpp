// The module's three functions: their signatures, code objects and calls.
#pragma once

#include <span>

#include "binding.hpp"
#include "module_state.hpp"

struct function_definition {
    const signature* binding;         // its name and parameters
    text qualified_name;              // the name traceback entries carry
    int first_line;                   // of its code object, and of its binding's traceback entries
    std::span<const text> variables;  // the parameters, then the working values
    vectorcallfunc call;
};

// In the order they are made and published.
extern const function_definition function_definitions[function_count];
