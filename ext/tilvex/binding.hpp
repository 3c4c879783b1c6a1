// Binding the arguments of a vectorcall to a function's parameters.
#pragma once

#include <cstddef>
#include <span>

#include "module_state.hpp"
#include "python/py_ref.hpp"

// What a binding needs of a function: its name and its parameters, all of them positional
// or keyword, all required.
struct signature {
    text name;
    std::span<const text> parameters;
};

// The bound arguments of one call, each held by a reference of its own from the moment it is
// bound until the call ends: the caller's argument array may change under the call (C code
// that makes the vectorcall, reached from a keyword name's __eq__ or an argument's __int__),
// and an entry it drops must not take the argument away with it.
template <std::size_t count>
class bound_arguments {
  public:
    PyObject* operator[](std::size_t k) const noexcept { return slots_[k].get(); }
    py_ref* slots() noexcept { return slots_; }

  private:
    py_ref slots_[count];
};

// Fills slots (as many as the signature has parameters, all empty) with new references;
// false with the binding's TypeError set, the slots filled so far left to their owner.
bool bind_keywords(const signature& function, PyObject* const* arguments, std::size_t nargsf,
                   PyObject* keyword_names, py_ref* slots);

// The common call, every argument by position, takes the arguments where they lie.
inline bool bind_arguments(const signature& function, PyObject* const* arguments,
                           std::size_t nargsf, PyObject* keyword_names, py_ref* slots) {
    const std::size_t count = function.parameters.size();
    if (keyword_names == nullptr && static_cast<std::size_t>(PyVectorcall_NARGS(nargsf)) == count) {
        for (std::size_t k = 0; k < count; ++k) {
            slots[k] = py_ref::borrow(arguments[k]);
        }
        return true;
    }
    return bind_keywords(function, arguments, nargsf, keyword_names, slots);
}
