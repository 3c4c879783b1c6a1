// Binding the arguments of a vectorcall to a function's parameters.
#pragma once

#include <cstddef>
#include <span>

#include "module_state.hpp"

// What a binding needs of a function: its name and its parameters, all of them positional
// or keyword, all required.
struct signature {
    text name;
    std::span<const text> parameters;
};

// The bound arguments of one call, borrowed: whoever makes a vectorcall keeps its arguments
// alive until the call returns, so the slots need no references of their own.
template <std::size_t count>
class bound_arguments {
  public:
    PyObject* operator[](std::size_t k) const noexcept { return slots_[k]; }
    PyObject** slots() noexcept { return slots_; }

  private:
    PyObject* slots_[count] = {};
};

// Fills slots (as many as the signature has parameters) with borrowed references; false
// with the binding's TypeError set.
bool bind_keywords(const signature& function, PyObject* const* arguments, std::size_t nargsf,
                   PyObject* keyword_names, PyObject** slots);

// The common call, every argument by position, takes the arguments where they lie.
inline bool bind_arguments(const signature& function, PyObject* const* arguments,
                           std::size_t nargsf, PyObject* keyword_names, PyObject** slots) {
    const std::size_t count = function.parameters.size();
    if (keyword_names == nullptr && static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) == count) {
        for (std::size_t k = 0; k < count; ++k) {
            slots[k] = arguments[k];
        }
        return true;
    }
    return bind_keywords(function, arguments, nargsf, keyword_names, slots);
}
