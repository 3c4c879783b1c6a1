// The module's entry point, definition and two-phase initialisation.

#include <cstdio>

#include <opcode.h>

#include "calls.hpp"
#include "function_type.hpp"
#include "module_state.hpp"
#include "numpy_interface.hpp"
#include "picture/palette.hpp"
#include "python/py_ref.hpp"
#include "python/row_loops.hpp"
#include "traceback.hpp"

namespace {

// The version of the headers this build was made with.
constexpr int compiled_major = PY_MAJOR_VERSION;
constexpr int compiled_minor = PY_MINOR_VERSION;

// The lines of the initialisation's traceback entries that are not a function's.
constexpr int init_line = 1;

// Create slot: pins the process to the first interpreter and hands out one module object.
PyObject* create_module(PyObject* spec, PyModuleDef*) {
    // An id of -1 means the lookup failed with its exception set. It is also the initial value of
    // main_interpreter_id, so it must not reach the comparison below.
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter == -1) {
        return nullptr;
    }
    // The first import claims the process for its interpreter. The claim stays even if that import
    // fails later.
    if (state.main_interpreter_id == -1) {
        state.main_interpreter_id = interpreter;
    } else if (state.main_interpreter_id != interpreter) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    // Set from the start of execution on, so a repeated or nested import gets the same object,
    // which exec_module recognises and does not initialise again.
    if (state.module != nullptr) {
        return Py_NewRef(state.module);
    }
    py_ref name(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    py_ref module(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    struct copied_attribute {
        const char* from;
        const char* to;
        bool none_too;
    };
    // A spec that is not a package has None as its search locations. Copying that would give the
    // module a __path__, whose mere presence marks a package, so None is skipped there.
    constexpr copied_attribute copied[] = {
        {"loader", "__loader__", true},
        {"origin", "__file__", true},
        {"parent", "__package__", true},
        {"submodule_search_locations", "__path__", false},
    };
    PyObject* names = PyModule_GetDict(module.get());
    for (const copied_attribute& attribute : copied) {
        py_ref value(PyObject_GetAttrString(spec, attribute.from));
        if (!value) {
            // Only a missing attribute is tolerated; any other exception raised by the spec ends
            // the import.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
                return nullptr;
            }
            PyErr_Clear();
            continue;
        }
        if ((attribute.none_too || value.get() != Py_None) &&
            PyDict_SetItemString(names, attribute.to, value.get()) < 0) {
            return nullptr;
        }
    }
    return module.release();
}

// A warning only: the import goes on unless the warnings filter makes it an error.
bool check_python_version() {
    // Py_Version packs one component per byte from the top: 0x030C01F0 gives 3 after the shift by
    // 24 and 0x0C, or 12, after the shift by 16.
    const int major = static_cast<int>((Py_Version >> 24) & 0xFF);
    const int minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (major == compiled_major && minor == compiled_minor) {
        return true;
    }
    char message[200];
    std::snprintf(message, sizeof message,
                  "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  compiled_major, compiled_minor, "palimar.tilvex", "does not match", major, minor);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1) == 0;
}

// An entry already under this name is kept, whichever object it holds. The key is a fixed string,
// so make_fixed_strings must have run.
bool register_in_sys_modules(PyObject* module) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* key = string(text::module_name);
    const int present = PySequence_Contains(modules, key);
    if (present < 0) {
        return false;
    }
    return present == 1 || PyObject_SetItem(modules, key, module) == 0;
}

// Code objects that describe each function's parameters and working values to introspection.
// Their bytecode only raises, like that of an empty code object, should anyone run them.
PyObject* make_code(const function_definition& function) {
    // Pairs of opcode and argument. LOAD_ASSERTION_ERROR pushes the exception class and
    // RAISE_VARARGS 1 raises it, so a stack of one slot is enough.
    constexpr unsigned char raising_code[] = {RESUME, 0, LOAD_ASSERTION_ERROR, 0, RAISE_VARARGS, 1};
    // One entry without columns covering the three code units, all on the first line.
    constexpr unsigned char line_table[] = {0x80 | (PY_CODE_LOCATION_INFO_NO_COLUMNS << 3) | 2, 0};
    py_ref bytecode(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(raising_code),
                                              sizeof raising_code));
    // In the table's first byte the low three bits hold the number of code units minus one, so 2
    // covers three; the 0 after it is the line's distance from first_line.
    py_ref lines(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(line_table), sizeof line_table));
    py_ref empty_bytes(PyBytes_FromStringAndSize(nullptr, 0));
    py_ref empty_tuple(PyTuple_New(0));
    py_ref variables(PyTuple_New(static_cast<Py_ssize_t>(function.variables.size())));
    if (!bytecode || !lines || !empty_bytes || !empty_tuple || !variables) {
        return nullptr;
    }
    for (std::size_t k = 0; k < function.variables.size(); ++k) {
        // PyTuple_SET_ITEM takes over a reference, while the fixed string must keep its own in the
        // state.
        PyTuple_SET_ITEM(variables.get(), k, Py_NewRef(string(function.variables[k])));
    }
    PyObject* name = string(function.binding->name);
    // The interpreter takes the first names of the variables as the arguments, so parameters must
    // lead the list: blit has 3 arguments among 18 locals. The two zeros say that none is
    // positional-only or keyword-only.
    return reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
        static_cast<int>(function.binding->parameters.size()), 0, 0,
        static_cast<int>(function.variables.size()), 1, CO_OPTIMIZED | CO_NEWLOCALS, bytecode.get(),
        empty_tuple.get(), empty_tuple.get(), variables.get(), empty_tuple.get(), empty_tuple.get(),
        string(text::file_name), name, name, function.first_line, lines.get(), empty_bytes.get()));
}

bool make_code_objects() {
    for (std::size_t k = 0; k < function_count; ++k) {
        PyObject* code = make_code(function_definitions[k]);
        if (code == nullptr) {
            return false;
        }
        keep(state.code[k], code);
    }
    return true;
}

// The line of the traceback entry for a failure, or none for the steps before the strings.
constexpr int no_entry = 0;

// Runs the exec steps after the module is stored; the failing step's line, or -1 on success.
int initialise(PyObject* module) {
    // PyModule_GetDict lends its reference and keep takes one over, hence the new reference.
    keep(state.globals, Py_NewRef(PyModule_GetDict(module)));
    PyObject* builtins = PyImport_AddModule("builtins");
    if (builtins == nullptr) {
        return no_entry;
    }
    keep(state.builtins, Py_NewRef(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0 || !check_python_version() ||
        !make_fixed_strings()) {
        return no_entry;
    }
    PyObject* opaque_alpha = PyLong_FromUnsignedLong(picture::opaque_alpha);
    if (opaque_alpha == nullptr) {
        return no_entry;
    }
    keep(state.opaque_alpha, opaque_alpha);
    // The order matters: registration and the code objects use the fixed strings, the function
    // type must be ready before an object of it is made, and ndarray_type needs the checked types
    // before any function can be called.
    if (!import_numpy_interface() || PyType_Ready(&module_function_type) < 0 ||
        !register_in_sys_modules(module) || !make_code_objects() || !check_types()) {
        return init_line;
    }
    // Filled before get_color is published, since that function reads the table without checking
    // that it is ready.
    picture::fill_palette();
    for (std::size_t k = 0; k < function_count; ++k) {
        const function_definition& definition = function_definitions[k];
        PyObject* name = string(definition.binding->name);
        py_ref function(new_module_function(definition.call, name, string(text::module_name),
                                            state.code[k], state.globals));
        if (!function || PyDict_SetItem(state.globals, name, function.get()) < 0) {
            // The entry names the function that could not be made or stored: 73 for get_color, 77
            // for blit, 105 for render_tile.
            return definition.first_line;
        }
    }
    // doctest looks up __test__ in a module; an empty dictionary adds no tests.
    py_ref tests(PyDict_New());
    if (!tests || PyDict_SetItemString(state.globals, "__test__", tests.get()) < 0) {
        return init_line;
    }
    // Success cannot be 0, because no_entry is 0 and stands for a failure.
    return -1;
}

int exec_module(PyObject* module) {
    if (state.module != nullptr) {
        if (state.module == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'tilvex' has already been imported. Re-initialisation is not "
                        "supported.");
        return -1;
    }
    // Stored before the steps run, so an import of this module from within them finds it and
    // returns at the check above.
    state.module = Py_NewRef(module);
    const int failed_line = initialise(module);
    if (failed_line == -1) {
        return 0;
    }
    if (failed_line != no_entry) {
        add_traceback({text::init_name, failed_line});
    }
    // Lets a later import try again. The other state slots keep what they hold until keep replaces
    // it.
    Py_CLEAR(state.module);
    return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// Only the terminator: the functions are module_function objects that initialise puts into the
// namespace itself.
PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

// A size of 0 asks for no per-module memory, as everything lives in the process-wide state;
// multi-phase initialisation does not accept a negative size.
PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tilvex",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = no_methods,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

// Returning the definition instead of a module makes the import system run the create slot and
// then the exec slot. A refusal by row_loops_accepted ends the import before either runs.
PyMODINIT_FUNC PyInit_tilvex() {
    if (!row_loops_accepted()) {
        return nullptr;
    }
    return PyModuleDef_Init(&module_definition);
}
