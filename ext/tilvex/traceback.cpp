#include "traceback.hpp"

#include <frameobject.h>

#include "python/py_ref.hpp"

namespace {

// Code objects of entries already made, kept for later failures at the same site.
struct kept_code {
    text function;
    int line;
    PyCodeObject* code;
};

constexpr int kept_code_capacity = 16;
kept_code kept_codes[kept_code_capacity];
int kept_code_count = 0;

// A new reference to the site's code object; null with an exception set on failure.
PyCodeObject* site_code(traceback_site site) {
    for (int k = 0; k < kept_code_count; ++k) {
        if (kept_codes[k].function == site.function && kept_codes[k].line == site.line) {
            return reinterpret_cast<PyCodeObject*>(
                Py_NewRef(reinterpret_cast<PyObject*>(kept_codes[k].code)));
        }
    }
    PyCodeObject* code = PyCode_NewEmpty(PyUnicode_AsUTF8(string(text::file_name)),
                                         PyUnicode_AsUTF8(string(site.function)), site.line);
    if (code != nullptr && kept_code_count < kept_code_capacity) {
        Py_INCREF(code);
        kept_codes[kept_code_count++] = {site.function, site.line, code};
    }
    return code;
}

}  // namespace

void add_traceback(traceback_site site) {
    PyObject* pending = PyErr_GetRaisedException();
    PyCodeObject* code = site_code(site);
    if (code == nullptr) {
        Py_XDECREF(pending);
        return;
    }
    PyErr_SetRaisedException(pending);
    py_ref code_ref(reinterpret_cast<PyObject*>(code));
    // A fresh frame never ran, so its line is the code object's first line: the site's.
    py_ref frame(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_Get(), code, state.globals, nullptr)));
    if (!frame) {
        return;
    }
    PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}
