/*
 * Defines the callable type behind the module's functions, with the attributes that Python code
 * expects of a function. A call goes through the vectorcall pointer stored in the object, directly
 * or by way of PyVectorcall_Call. The objects take part in garbage collection, so traverse, clear
 * and dealloc must agree with new_module_function on the fields that own references. PyType_Ready
 * has to be run on the static type before new_module_function makes an object.
 */
#include "function_type.hpp"

#include <cstddef>

namespace {

module_function* as_function(PyObject* self) { return reinterpret_cast<module_function*>(self); }

// Visits name, qualname and code although clear spares them, because the collector has to see the
// owned references to tell a cycle from outside use. Py_VISIT skips null, which dict and
// annotations are at first.
int traverse(PyObject* self, visitproc visit, void* arg) {
    module_function* function = as_function(self);
    Py_VISIT(function->globals);
    Py_VISIT(function->module);
    Py_VISIT(function->dict);
    Py_VISIT(function->doc);
    Py_VISIT(function->annotations);
    Py_VISIT(function->name);
    Py_VISIT(function->qualname);
    Py_VISIT(function->code);
    return 0;
}

// Only the references that can lead back here are cleared: the name, the qualified name and
// the code object (strings and a code object of its own) stay, so that a cleared function
// can still be named.
int clear(PyObject* self) {
    module_function* function = as_function(self);
    Py_CLEAR(function->globals);
    Py_CLEAR(function->module);
    Py_CLEAR(function->dict);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->annotations);
    return 0;
}

// Untracked first, so that the collector cannot meet a half-emptied object. Weak references go
// while the fields are still in place; then clear drops its share, and the three fields it spares
// follow.
void dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    clear(self);
    module_function* function = as_function(self);
    Py_CLEAR(function->name);
    Py_CLEAR(function->qualname);
    Py_CLEAR(function->code);
    PyObject_GC_Del(self);
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Fetched through an instance it binds like a Python function.
PyObject* descr_get(PyObject* self, PyObject* instance, PyObject*) {
    if (instance == nullptr || instance == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, instance);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }

int set_name(PyObject* self, PyObject* value, void*) {
    // value is null when the attribute is being deleted. Refusing that keeps the field non-null,
    // which get_name relies on.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    // Py_XSETREF stores the new string before it drops the old one, so code run by that release
    // finds a valid field.
    Py_XSETREF(as_function(self)->name, Py_NewRef(value));
    return 0;
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }

int set_qualname(PyObject* self, PyObject* value, void*) {
    // repr, reduce and get_qualname use this field without a null test, so deletion is refused
    // here too.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_function(self)->qualname, Py_NewRef(value));
    return 0;
}

// Serves __defaults__, __kwdefaults__ and __closure__; they have no setter, so assigning to them
// raises AttributeError.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* get_annotations(PyObject* self, void*) {
    module_function* function = as_function(self);
    // The dict is made on first request and kept, so entries added to the returned dict are still
    // there at the next read.
    if (function->annotations == nullptr) {
        function->annotations = PyDict_New();
        if (function->annotations == nullptr) {
            return nullptr;
        }
    }
    return Py_NewRef(function->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    // None and deletion both end as null, and the next read then makes a fresh empty dict.
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->annotations, Py_XNewRef(value));
    return 0;
}

// Pickled by reference: pickle looks the name up in __module__.
PyObject* reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

PyGetSetDef getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Py_T_OBJECT_EX raises AttributeError for a null field, the state after clear or a deletion.
// __module__ and __doc__ can be set and deleted; the other two are read-only.
PyMemberDef members[] = {
    {"__module__", Py_T_OBJECT_EX, offsetof(module_function, module), 0, nullptr},
    {"__doc__", Py_T_OBJECT_EX, offsetof(module_function, doc), 0, nullptr},
    {"__code__", Py_T_OBJECT_EX, offsetof(module_function, code), Py_READONLY, nullptr},
    {"__globals__", Py_T_OBJECT_EX, offsetof(module_function, globals), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace {

// tp_new stays null, so PyType_Ready bars creation from Python code, and without
// Py_TPFLAGS_BASETYPE there are no subclasses. The three offsets tell the interpreter where the
// call pointer, the weak reference list and the dict lie in the object.
PyTypeObject make_module_function_type() {
    PyTypeObject type{};
    // The type's own type is null here; PyType_Ready fills it in.
    type.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
    type.tp_name = "palimar.tilvex.module_function";
    type.tp_basicsize = sizeof(module_function);
    type.tp_dealloc = dealloc;
    type.tp_vectorcall_offset = offsetof(module_function, vectorcall);
    type.tp_repr = repr;
    type.tp_call = PyVectorcall_Call;
    type.tp_getattro = PyObject_GenericGetAttr;
    type.tp_setattro = PyObject_GenericSetAttr;
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
    type.tp_traverse = traverse;
    type.tp_clear = clear;
    type.tp_weaklistoffset = offsetof(module_function, weakrefs);
    type.tp_methods = methods;
    type.tp_members = members;
    type.tp_getset = getset;
    type.tp_descr_get = descr_get;
    type.tp_dictoffset = offsetof(module_function, dict);
    return type;
}

}  // namespace

PyTypeObject module_function_type = make_module_function_type();

// Takes references of its own to the four objects; the caller keeps its own. name serves as both
// __name__ and __qualname__ until one of them is set.
PyObject* new_module_function(vectorcallfunc call, PyObject* name, PyObject* module, PyObject* code,
                              PyObject* globals) {
    module_function* function = PyObject_GC_New(module_function, &module_function_type);
    if (function == nullptr) {
        return nullptr;
    }
    // PyObject_GC_New leaves these fields uninitialised, so whatever traverse visits must have a
    // value, null included, before PyObject_GC_Track shows the object to the collector.
    function->vectorcall = call;
    function->name = Py_NewRef(name);
    function->qualname = Py_NewRef(name);
    function->module = Py_NewRef(module);
    function->doc = Py_NewRef(Py_None);
    function->code = Py_NewRef(code);
    function->globals = Py_NewRef(globals);
    function->annotations = nullptr;
    function->dict = nullptr;
    function->weakrefs = nullptr;
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject*>(function);
}
