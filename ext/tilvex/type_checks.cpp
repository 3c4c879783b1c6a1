#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "module_state.hpp"
#include "numpy_interface.hpp"
#include "python/py_ref.hpp"

// Only for the size of the ufunc object; nothing is called through NumPy's ufunc table.
#define NO_IMPORT_UFUNC
#include <numpy/ufuncobject.h>

namespace {

enum class larger : std::uint8_t { accepted, warn };

struct type_check {
    checked_type slot;
    const char* module;
    const char* name;
    Py_ssize_t expected_size;
    larger when_larger;
};

// The abstract scalar types add nothing to the object header.
constexpr Py_ssize_t object_header_size = sizeof(PyObject);
// C leaves the broadcast object's array of iterators without a size, and C++ is shown a fixed
// one; the size that C code sees ends where the iterators begin.
constexpr Py_ssize_t broadcast_size = offsetof(PyArrayMultiIterObject, iters);

// The sizes of the object structures the module is built against, as the headers of this
// build give them: the interpreter's heap type, NumPy's descriptor (the fields that NumPy 1.x
// and 2.x share), iterator, broadcast, array and ufunc objects, and a bare object header for
// the abstract scalar types.
constexpr type_check type_checks[] = {
    {checked_type::type, "builtins", "type", sizeof(PyHeapTypeObject), larger::warn},
    {checked_type::dtype, "numpy", "dtype", sizeof(PyArray_Descr), larger::accepted},
    {checked_type::flatiter, "numpy", "flatiter", sizeof(PyArrayIterObject), larger::accepted},
    {checked_type::broadcast, "numpy", "broadcast", broadcast_size, larger::accepted},
    {checked_type::ndarray, "numpy", "ndarray", sizeof(PyArrayObject_fields), larger::accepted},
    {checked_type::generic, "numpy", "generic", object_header_size, larger::warn},
    {checked_type::number, "numpy", "number", object_header_size, larger::warn},
    {checked_type::integer, "numpy", "integer", object_header_size, larger::warn},
    {checked_type::signedinteger, "numpy", "signedinteger", object_header_size, larger::warn},
    {checked_type::unsignedinteger, "numpy", "unsignedinteger", object_header_size, larger::warn},
    {checked_type::inexact, "numpy", "inexact", object_header_size, larger::warn},
    {checked_type::floating, "numpy", "floating", object_header_size, larger::warn},
    {checked_type::complexfloating, "numpy", "complexfloating", object_header_size, larger::warn},
    {checked_type::flexible, "numpy", "flexible", object_header_size, larger::warn},
    {checked_type::character, "numpy", "character", object_header_size, larger::warn},
    {checked_type::ufunc, "numpy", "ufunc", sizeof(PyUFuncObject), larger::accepted},
};

static_assert(std::size(type_checks) == checked_type_count);

constexpr const char size_changed[] =
    "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C "
    "header, got %zd from PyObject";

// A new reference to the checked type, or null with an exception set.
PyObject* check_type(PyObject* module, const type_check& check) {
    py_ref found(PyObject_GetAttrString(module, check.name));
    if (!found) {
        return nullptr;
    }
    if (!PyType_Check(found.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", check.module,
                     check.name);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(found.get());
    const Py_ssize_t basic_size = type->tp_basicsize;
    const Py_ssize_t item_size = type->tp_itemsize;
    const Py_ssize_t size = basic_size + (item_size != 0 ? std::max<Py_ssize_t>(item_size, 8) : 0);
    if (size < check.expected_size) {
        PyErr_Format(PyExc_ValueError, size_changed, check.module, check.name, check.expected_size,
                     size);
        return nullptr;
    }
    if (check.when_larger == larger::warn && basic_size > check.expected_size &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 0, size_changed, check.module, check.name,
                         check.expected_size, basic_size) < 0) {
        return nullptr;
    }
    return found.release();
}

}  // namespace

bool check_types() {
    // Each module is imported once, when its first row comes up.
    py_ref builtins;
    py_ref numpy;
    for (const type_check& check : type_checks) {
        py_ref& module = std::strcmp(check.module, "builtins") == 0 ? builtins : numpy;
        if (!module) {
            module = py_ref(PyImport_ImportModule(check.module));
            if (!module) {
                return false;
            }
        }
        PyObject* type = check_type(module.get(), check);
        if (type == nullptr) {
            return false;
        }
        keep(state.types[static_cast<std::size_t>(check.slot)], type);
    }
    return true;
}
