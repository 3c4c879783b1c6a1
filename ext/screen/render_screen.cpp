#include "screen/render_screen.hpp"

#include "picture/screen.hpp"
#include "python/py_ref.hpp"
#include "screen/arguments.hpp"
#include "screen/parameters.hpp"
#include "screen/scene.hpp"

namespace {

// Kept for the life of the process.
PyObject* numpy_empty = nullptr;
PyObject* screen_shape = nullptr;
PyObject* pixel_dtype = nullptr;

// numpy.empty, the shape and the dtype, taken at the first picture made.
bool take_numpy() {
    if (numpy_empty != nullptr) {
        return true;
    }
    py_ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) {
        return false;
    }
    py_ref empty(PyObject_GetAttrString(numpy.get(), "empty"));
    py_ref uint32(empty ? PyObject_GetAttrString(numpy.get(), "uint32") : nullptr);
    py_ref dtype(uint32 ? PyObject_CallMethod(numpy.get(), "dtype", "O", uint32.get()) : nullptr);
    py_ref shape(dtype ? Py_BuildValue("(ii)", picture::screen_height, picture::screen_width)
                       : nullptr);
    if (!shape) {
        return false;
    }
    numpy_empty = empty.release();
    pixel_dtype = dtype.release();
    screen_shape = shape.release();
    return true;
}

}  // namespace

PyObject* render_screen(PyObject*, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names) {
    bound_arguments bound;
    picture::screen_scene scene;
    int first = 0;
    int stop = 0;
    if (!take_scene(render_screen_signature, {arguments, positional, keyword_names}, bound, scene,
                    first, stop)) {
        return nullptr;
    }
    PyObject* out = given_or(bound[parameter::out], Py_None);
    py_ref picture;
    if (out == Py_None) {
        if (bound[parameter::rows] != nullptr && bound[parameter::rows] != Py_None) {
            PyErr_SetString(PyExc_ValueError,
                            "render_screen() argument 'rows' needs 'out' to draw into");
            return nullptr;
        }
        if (!take_numpy()) {
            return nullptr;
        }
        PyObject* empty_arguments[] = {screen_shape, pixel_dtype};
        picture = py_ref(PyObject_Vectorcall(numpy_empty, empty_arguments, 2, nullptr));
        if (!picture) {
            return nullptr;
        }
    } else {
        picture = py_ref::borrow(out);
    }
    buffer_view view;
    picture::pixel_grid grid;
    if (!acquire_out(picture.get(), view, grid)) {
        return nullptr;
    }
    // Every argument has been checked, so the drawing cannot fail; it reads only the scene's
    // own copies and writes only the view held, so other threads may run meanwhile.
    Py_BEGIN_ALLOW_THREADS;
    picture::draw_screen(scene, grid, first, stop);
    Py_END_ALLOW_THREADS;
    view.release();
    return picture.release();
}
