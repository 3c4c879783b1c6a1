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

// The bound arguments of one call, each held by its own reference until the call ends.
template <std::size_t count>
class bound_arguments {
  public:
    bound_arguments() = default;
    bound_arguments(const bound_arguments&) = delete;
    bound_arguments& operator=(const bound_arguments&) = delete;
    ~bound_arguments() {
        for (PyObject* argument : slots_) {
            Py_XDECREF(argument);
        }
    }
    PyObject* operator[](std::size_t k) const noexcept { return slots_[k]; }
    PyObject** slots() noexcept { return slots_; }

  private:
    PyObject* slots_[count] = {};
};

// Fills slots (as many as the signature has parameters) with new references; false with the
// binding's TypeError set, the slots filled so far still to be released by their owner.
bool bind_arguments(const signature& function, PyObject* const* arguments, std::size_t nargsf,
                    PyObject* keyword_names, PyObject** slots);
