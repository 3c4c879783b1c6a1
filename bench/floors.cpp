// The cost below which no implementation of palimar.tilvex's functions can go: each function
// here takes the same arguments as its namesake, binds them by position or keyword, converts
// them the same way and acquires and releases the same buffer views with the same flags, and
// then does no pixel work at all. The benchmark divides palimar's times by these.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// exec_module sets this and keeps the reference; check_array_type reads it on each call, so no
// function here may run before exec_module has succeeded.
PyTypeObject* ndarray = nullptr;
// Filled by exec_module from its texts list. The enum below, this length and that list have to
// change together, because bind looks names up by enumerator.
PyObject* names[7] = {};  // the parameter names, in name_slot order

enum name_slot {
    index_name,
    rom_name,
    address_name,
    colors_name,
    destination_name,
    source_name,
    coordinate_name
};

// Positional arguments go straight through; keywords are matched by name. Borrowed references.
bool bind(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          const name_slot* parameters, Py_ssize_t count, PyObject** slots) {
    // In a vectorcall the keyword values follow the positional ones in args, and kwnames holds
    // only their names; nargs does not count them.
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    if (keywords == 0 && nargs == count) {
        for (Py_ssize_t k = 0; k < count; ++k) {
            slots[k] = args[k];
        }
        return true;
    }
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments", function, count);
        return false;
    }
    // Null marks a parameter that has no value yet. Both the duplicate test and the final check
    // for missing arguments rely on it.
    for (Py_ssize_t k = 0; k < count; ++k) {
        slots[k] = k < nargs ? args[k] : nullptr;
    }
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        // The search starts past the positional arguments, so a keyword that repeats one of them
        // is not found. In blit(s, d, source=z) it starts at place 2, finds only coordinate,
        // reaches 3 and raises TypeError.
        Py_ssize_t place = nargs;
        while (place < count && PyUnicode_Compare(name, names[parameters[place]]) != 0) {
            ++place;
        }
        // The end test comes first because slots[count] is outside the array. A slot already
        // filled here means that the same keyword was given twice.
        if (place == count || slots[place] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                         name);
            return false;
        }
        slots[place] = args[nargs + k];
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        if (slots[k] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() takes exactly %zd arguments", function, count);
            return false;
        }
    }
    return true;
}

// An exact int is read directly; anything else, subclasses of int included, goes through its
// __index__. A value beyond Py_ssize_t fails with the OverflowError that PyLong_AsSsize_t sets.
bool convert_index(PyObject* argument, std::int64_t& result) {
    if (PyLong_CheckExact(argument)) {
        result = PyLong_AsSsize_t(argument);
    } else {
        PyObject* index = PyNumber_Index(argument);
        if (index == nullptr) {
            return false;
        }
        result = PyLong_AsSsize_t(index);
        Py_DECREF(index);
    }
    // -1 is both a valid index and the error return, so only a pending exception tells them apart.
    return !(result == -1 && PyErr_Occurred());
}

// An int directly, anything else through its __int__, then the range test.
bool convert_long(PyObject* argument, long low, long high, long& result) {
    // Owns what __int__ returned and stays null when the argument is already an int, which is why
    // it is released with Py_XDECREF.
    PyObject* integer = nullptr;
    if (!PyLong_Check(argument)) {
        PyNumberMethods* number = Py_TYPE(argument)->tp_as_number;
        integer =
            number != nullptr && number->nb_int != nullptr ? number->nb_int(argument) : nullptr;
        if (integer == nullptr) {
            // An exception raised by __int__ itself is kept; only a type with no conversion at all
            // gets this TypeError.
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_TypeError, "an integer is required");
            }
            return false;
        }
        argument = integer;
    }
    // A value too large for long comes back as -1 with overflow nonzero and no exception set, so
    // the error test below needs overflow == 0. Such values then share the range error: for an
    // address limit of 65535, both 65536 and 2**100 raise OverflowError.
    int overflow = 0;
    result = PyLong_AsLongAndOverflow(argument, &overflow);
    Py_XDECREF(integer);
    if (result == -1 && overflow == 0 && PyErr_Occurred()) {
        return false;
    }
    if (overflow != 0 || result < low || result > high) {
        PyErr_SetString(PyExc_OverflowError, "value out of range");
        return false;
    }
    return true;
}

// The raw bytes of a bytes or bytearray; a bytearray is pinned by an export of its own.
struct held_bytes {
    // Borrowed: it points into the argument's own memory, so the argument has to outlive this
    // object.
    const char* data = nullptr;
    Py_buffer export_{};
    bool exported = false;
    bool hold(PyObject* argument) {
        // An exact bytes object cannot change or move its contents, so no export is taken.
        if (PyBytes_CheckExact(argument)) {
            data = PyBytes_AS_STRING(argument);
            return true;
        }
        if (PyByteArray_Check(argument)) {
            // The type's slot is called directly instead of PyObject_GetBuffer. While the export
            // lasts, the bytearray refuses to be resized, which keeps data valid.
            if (PyByteArray_Type.tp_as_buffer->bf_getbuffer(argument, &export_, PyBUF_SIMPLE) < 0) {
                return false;
            }
            exported = true;
            data = static_cast<const char*>(export_.buf);
            return true;
        }
        // Reached by subclasses of bytes, and by unrelated types, for which the call below sets
        // TypeError.
        char* bytes = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(argument, &bytes, &size) < 0) {
            return false;
        }
        data = bytes;
        return true;
    }
    ~held_bytes() {
        if (exported) {
            // Mirrors the direct slot call in hold. The slot does not drop the reference kept in
            // export_.obj, as PyBuffer_Release would, so it is cleared here by hand.
            PyByteArray_Type.tp_as_buffer->bf_releasebuffer(export_.obj, &export_);
            Py_CLEAR(export_.obj);
        }
    }
};

// The pointer comparison settles the common case of a plain ndarray; subclasses need the walk
// through their base types. None is refused here, so a caller that allows it has to test for it
// first.
bool check_array_type(PyObject* argument, const char* parameter) {
    if (Py_IS_TYPE(argument, ndarray) || PyType_IsSubtype(Py_TYPE(argument), ndarray)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type", parameter);
    return false;
}

// The view with the same flags as palimar's, and the least test that it is a 2-D grid of
// 4-byte unsigned items. A call that succeeds releases it at its end; on the way out of a
// failure the pending exception is set aside around the release.
struct held_view {
    // Not initialised until acquire succeeds; held tells whether it may be read or released.
    Py_buffer view;
    bool held = false;
    bool acquire(PyObject* argument, int flags) {
        if (PyObject_GetBuffer(argument, &view, flags) < 0) {
            return false;
        }
        // Set before the tests below, so that a view refused for its shape or format is still
        // released by the destructor.
        held = true;
        const char* format = view.format != nullptr ? view.format : "B";
        if (view.ndim != 2 || view.itemsize != 4 || (format[0] != 'I' && format[0] != 'L') ||
            format[1] != '\0') {
            PyErr_SetString(PyExc_ValueError, "not a grid of uint32_t");
            return false;
        }
        return true;
    }
    // The path for a call that succeeded, with no exception to set aside. Clearing held keeps the
    // destructor from releasing the view a second time.
    void release() {
        held = false;
        PyBuffer_Release(&view);
    }
    ~held_view() {
        if (held) {
            PyObject* pending = PyErr_GetRaisedException();
            PyBuffer_Release(&view);
            if (pending != nullptr) {
                PyErr_SetRaisedException(pending);
            }
        }
    }
};

// Strides are requested so that sliced, non-contiguous arrays are accepted, and the format because
// acquire tests it.
constexpr int read_flags = PyBUF_STRIDES | PyBUF_FORMAT;
constexpr int write_flags = PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE;

// Returns a new reference on each path. The shortcuts are for exact tuples and lists only, since a
// subclass may define its own __getitem__; an index past the end falls through to
// PySequence_GetItem, which raises the exception.
PyObject* coordinate_item(PyObject* coordinate, Py_ssize_t index) {
    if (PyTuple_CheckExact(coordinate) && index < PyTuple_GET_SIZE(coordinate)) {
        return Py_NewRef(PyTuple_GET_ITEM(coordinate, index));
    }
    if (PyList_CheckExact(coordinate) && index < PyList_GET_SIZE(coordinate)) {
        return Py_NewRef(PyList_GET_ITEM(coordinate, index));
    }
    return PySequence_GetItem(coordinate, index);
}

// The item is held during the conversion because its __int__ may run Python code that drops it
// from the coordinate.
bool convert_coordinate(PyObject* coordinate, Py_ssize_t index, long& result) {
    PyObject* item = coordinate_item(coordinate, index);
    if (item == nullptr) {
        return false;
    }
    const bool converted = convert_long(item, INT32_MIN, INT32_MAX, result);
    Py_DECREF(item);
    return converted;
}

// The order of each list is the positional order and also the slot numbering the function bodies
// use: blit finds its coordinate at slots[2].
constexpr name_slot get_color_parameters[] = {index_name};
constexpr name_slot render_tile_parameters[] = {rom_name, address_name, colors_name,
                                                destination_name};
constexpr name_slot blit_parameters[] = {source_name, destination_name, coordinate_name};

// Returns a new integer object made from the converted index.
PyObject* get_color(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    if (!bind("get_color", args, nargs, kwnames, get_color_parameters, 1, slots)) {
        return nullptr;
    }
    std::int64_t index;
    if (!convert_index(slots[0], index)) {
        return nullptr;
    }
    // The mask wraps any index into 0 to 63, negative ones included: -1 & 63 is 63, giving
    // 0xFF00003F, and 64 gives 0xFF000000.
    return PyLong_FromUnsignedLong(0xFF000000ul | static_cast<unsigned long>(index & 63));
}

PyObject* render_tile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4];
    if (!bind("render_tile", args, nargs, kwnames, render_tile_parameters, 4, slots)) {
        return nullptr;
    }
    held_bytes rom;
    long address;
    held_bytes colors;
    // Evaluated left to right and stopped at the first failure, so the earliest bad argument
    // decides the exception. Whatever was already held is released by the destructors.
    if (!rom.hold(slots[0]) || !convert_long(slots[1], 0, 65535, address) ||
        !colors.hold(slots[2])) {
        return nullptr;
    }
    // None is tested before the array type check, which would refuse it; no view is taken in this
    // case.
    if (slots[3] == Py_None) {
        Py_RETURN_NONE;
    }
    held_view destination;
    if (!check_array_type(slots[3], "destination") || !destination.acquire(slots[3], write_flags)) {
        return nullptr;
    }
    destination.release();
    Py_RETURN_NONE;
}

PyObject* blit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[3];
    if (!bind("blit", args, nargs, kwnames, blit_parameters, 3, slots)) {
        return nullptr;
    }
    // Both types are checked before either view is taken, so a wrong destination type is reported
    // without touching the source's buffer.
    if (!check_array_type(slots[0], "source") || !check_array_type(slots[1], "destination")) {
        return nullptr;
    }
    held_view source;
    if (!source.acquire(slots[0], read_flags)) {
        return nullptr;
    }
    held_view destination;
    if (!destination.acquire(slots[1], write_flags)) {
        return nullptr;
    }
    long y;
    long x;
    // Item 0 is y and item 1 is x. The conversion happens with both views held, so a bad
    // coordinate leaves through the destructors, destination first.
    if (!convert_coordinate(slots[2], 0, y) || !convert_coordinate(slots[2], 1, x)) {
        return nullptr;
    }
    destination.release();
    source.release();
    Py_RETURN_NONE;
}

// The clock that the timings run at, near enough: a chain of dependent additions, one a cycle
// on the x86-64 processors of this century. None elsewhere.
PyObject* clock_rate(PyObject*, PyObject*) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    constexpr long steps = 200'000'000;
    long value = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long k = 0; k < steps; ++k) {
        // The read-write operand makes each addition wait for the one before it, and volatile
        // keeps the compiler from folding or dropping the loop.
        __asm__ volatile("add $1, %0" : "+r"(value));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // Additions per nanosecond, which is gigahertz at one a cycle: 200 million in 0.05 seconds
    // gives 4.0.
    return PyFloat_FromDouble(static_cast<double>(steps) / took.count() / 1e9);
#else
    Py_RETURN_NONE;
#endif
}

// The casts erase the real signatures, so the flags alone tell the interpreter how to call each
// function; they have to match its parameters.
PyMethodDef methods[] = {
    {"clock_rate", clock_rate, METH_NOARGS, nullptr},
    {"get_color", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(get_color)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"render_tile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(render_tile)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"blit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(blit)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The same functions as objects of a type of their own that is called through vectorcall,
// as palimar's function objects are, rather than as builtin functions: the difference is
// what the interpreter's call of such an object costs.
struct typed_function {
    // Read by the interpreter at the offset stored in the type, so each object can carry its own
    // function.
    PyObject_HEAD vectorcallfunc vectorcall;
};

template <PyObject* (*body)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* typed_call(PyObject*, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    // PyVectorcall_NARGS strips the flag bit that a caller may set in nargsf; used raw, the count
    // could be huge.
    return body(nullptr, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// Slots not named here start as zero, and PyType_Ready in exec_module completes the type before
// any object of it is made.
PyTypeObject typed_function_type = [] {
    PyTypeObject type{};
    type.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
    type.tp_name = "floors.typed_function";
    type.tp_basicsize = sizeof(typed_function);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL;
    type.tp_vectorcall_offset = offsetof(typed_function, vectorcall);
    // Lets callers that go through tp_call, with a tuple and a dict, reach the same vectorcall
    // function.
    type.tp_call = PyVectorcall_Call;
    return type;
}();

struct typed_entry {
    const char* name;
    vectorcallfunc call;
};

const typed_entry typed_entries[] = {
    {"typed_get_color", typed_call<get_color>},
    {"typed_render_tile", typed_call<render_tile>},
    {"typed_blit", typed_call<blit>},
};

int exec_module(PyObject* module) {
    if (PyType_Ready(&typed_function_type) < 0) {
        return -1;
    }
    for (const typed_entry& entry : typed_entries) {
        // PyObject_New sets up only the object header, so vectorcall is filled in before the
        // module makes the object reachable.
        typed_function* function = PyObject_New(typed_function, &typed_function_type);
        if (function == nullptr) {
            return -1;
        }
        function->vectorcall = entry.call;
        if (PyModule_AddObject(module, entry.name, reinterpret_cast<PyObject*>(function)) < 0) {
            // PyModule_AddObject takes over the reference only when it succeeds; on failure it is
            // still owned here.
            Py_DECREF(function);
            return -1;
        }
    }
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (numpy == nullptr) {
        return -1;
    }
    ndarray = reinterpret_cast<PyTypeObject*>(PyObject_GetAttrString(numpy, "ndarray"));
    Py_DECREF(numpy);
    if (ndarray == nullptr) {
        return -1;
    }
    // In the order of name_slot: a swap here would bind keywords to the wrong parameters without
    // any error.
    const char* texts[] = {"index",       "rom",    "address",   "colors",
                           "destination", "source", "coordinate"};
    for (int k = 0; k < 7; ++k) {
        names[k] = PyUnicode_InternFromString(texts[k]);
        if (names[k] == nullptr) {
            return -1;
        }
    }
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "floors",
    "Argument handling of palimar.tilvex without the work.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns only the definition; the import machinery creates the module from it and then runs
// exec_module through the slot.
PyMODINIT_FUNC PyInit_floors() { return PyModuleDef_Init(&definition); }
