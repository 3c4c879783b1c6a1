/*
 * Matches the arguments of calls that bind_arguments does not settle itself: those with a tuple of
 * keyword names or with the wrong number of positional arguments. bind_keywords stores the
 * positional arguments first, then asks match_keyword for the slot of each keyword, and last looks
 * for slots still empty. A failure passes up as a negative position or as false, with the
 * exception already set.
 */
#include "binding.hpp"

#include <cstring>

namespace {

bool count_error(const signature& function, Py_ssize_t given) {
    const Py_ssize_t expected = static_cast<Py_ssize_t>(function.parameters.size());
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 PyUnicode_AsUTF8(string(function.name)), "exactly", expected,
                 expected == 1 ? "" : "s", given);
    return false;
}

// Whether an exact str equals a parameter name, compared by value.
bool same_text(PyObject* name, PyObject* parameter) {
    // Equal exact strs have the same hash, length and kind, so a difference in one of them settles
    // the matter before memcmp. Length times kind is the size in bytes.
    return PyObject_Hash(name) == PyObject_Hash(parameter) &&
           PyUnicode_GET_LENGTH(name) == PyUnicode_GET_LENGTH(parameter) &&
           PyUnicode_KIND(name) == PyUnicode_KIND(parameter) &&
           std::memcmp(PyUnicode_DATA(name), PyUnicode_DATA(parameter),
                       PyUnicode_GET_LENGTH(name) * PyUnicode_KIND(name)) == 0;
}

// Both are negative, so neither can be mistaken for a position.
constexpr Py_ssize_t not_found = -1;
constexpr Py_ssize_t failed = -2;

// The position among [first, last) whose name matches, not_found, or failed with the error
// of a str subclass's __eq__.
Py_ssize_t find_parameter(const signature& function, PyObject* name, std::size_t first,
                          std::size_t last, bool exact) {
    for (std::size_t k = first; k < last; ++k) {
        PyObject* parameter = string(function.parameters[k]);
        if (exact) {
            if (same_text(name, parameter)) {
                return static_cast<Py_ssize_t>(k);
            }
            continue;
        }
        int equal = PyObject_RichCompareBool(name, parameter, Py_EQ);
        if (equal < 0) {
            return failed;
        }
        if (equal == 1) {
            return static_cast<Py_ssize_t>(k);
        }
    }
    return not_found;
}

// The position that keyword name takes, or failed with the binding's error set.
Py_ssize_t match_keyword(const signature& function, PyObject* name, std::size_t positional) {
    const std::size_t count = function.parameters.size();
    // The pass by identity comes first because it runs no user code and compares no text. It
    // starts at positional, so a hit is never a slot filled by position.
    for (std::size_t k = positional; k < count; ++k) {
        if (string(function.parameters[k]) == name) {
            return static_cast<Py_ssize_t>(k);
        }
    }
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings",
                     PyUnicode_AsUTF8(string(function.name)));
        return failed;
    }
    const bool exact = PyUnicode_CheckExact(name);
    Py_ssize_t found = find_parameter(function, name, positional, count, exact);
    if (found != not_found) {
        return found;
    }
    // The filled positions are searched only to choose the message: a match means the parameter
    // was already given by position, no match that the name is unknown.
    found = find_parameter(function, name, 0, positional, exact);
    if (found == failed) {
        return failed;
    }
    if (found != not_found) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                     PyUnicode_AsUTF8(string(function.name)), name);
        return failed;
    }
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                 PyUnicode_AsUTF8(string(function.name)), name);
    return failed;
}

}  // namespace

bool bind_keywords(const signature& function, PyObject* const* arguments, std::size_t nargsf,
                   PyObject* keyword_names, py_ref* slots) {
    const Py_ssize_t positional = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t keywords = keyword_names == nullptr ? 0 : PyTuple_GET_SIZE(keyword_names);
    const Py_ssize_t count = static_cast<Py_ssize_t>(function.parameters.size());
    // With keywords, missing positional arguments may still be made up, so only too many fail
    // here. For three parameters, two positional arguments fail alone but pass with a keyword.
    if (keywords == 0 ? positional != count : positional > count) {
        return count_error(function, positional);
    }
    // Held before any keyword is matched: a str subclass's __eq__ may run user code.
    for (Py_ssize_t k = 0; k < positional; ++k) {
        slots[k] = py_ref::borrow(arguments[k]);
    }
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(keyword_names, k);
        const Py_ssize_t place =
            match_keyword(function, name, static_cast<std::size_t>(positional));
        if (place == failed) {
            return false;
        }
        if (slots[place]) {
            // Only a keyword tuple that names a parameter twice gets here.
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         PyUnicode_AsUTF8(string(function.name)), name);
            return false;
        }
        // A vectorcall puts the keyword values right after the positional ones, in the order of
        // keyword_names.
        slots[place] = py_ref::borrow(arguments[positional + k]);
    }
    // The first empty slot's number is reported as the count given: blit(a, coordinate=c) leaves
    // slot 1 empty and says 3 expected, 1 given.
    for (Py_ssize_t k = positional; k < count; ++k) {
        if (!slots[k]) {
            return count_error(function, k);
        }
    }
    return true;
}
