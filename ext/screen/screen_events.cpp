/*
 * Finds the sprite-0 hit and the sprite overflow of a scene and returns them as a named tuple.
 * prepare_screen_events has to succeed before screen_events is called, because the result is an
 * instance of the type it creates. The arguments take the same path as those of render_screen, but
 * no picture is drawn into a caller's array.
 */
#include "screen/screen_events.hpp"

#include "picture/screen_events.hpp"
#include "python/py_ref.hpp"
#include "screen/parameters.hpp"
#include "screen/scene.hpp"

namespace {

// Kept for the life of the process, as the module's other state is.
PyTypeObject* events_type = nullptr;

// The order fixes the indexes that screen_events fills: 0 for the hit, 1 for the overflow.
PyStructSequence_Field event_fields[] = {
    {"sprite_zero_hit",
     "(row, column) of the first pixel where sprite 0 has a colour over the background's, or "
     "None"},
    {"overflow_row", "the first scanline with more than 8 sprites in range, or None"},
    {nullptr, nullptr},
};

PyStructSequence_Desc events_description = {
    "palimar.ScreenEvents",
    "What the console's status register reports of a screen: ScreenEvents(sprite_zero_hit, "
    "overflow_row).",
    event_fields,
    2,
};

// An event's scanline or column, or None for no event.
PyObject* event_place(int place) {
    return place == picture::no_event ? Py_NewRef(Py_None) : PyLong_FromLong(place);
}

}  // namespace

bool prepare_screen_events(PyObject* module) {
    // A second initialisation in the same process reuses the type.
    if (events_type == nullptr) {
        events_type = PyStructSequence_NewType(&events_description);
        if (events_type == nullptr) {
            return false;
        }
    }
    // The module takes its own reference, so the one in events_type stays valid if the module goes
    // away.
    return PyModule_AddObjectRef(module, "ScreenEvents",
                                 reinterpret_cast<PyObject*>(events_type)) == 0;
}

PyObject* screen_events(PyObject*, PyObject* const* arguments, Py_ssize_t positional,
                        PyObject* keyword_names) {
    bound_arguments bound;
    picture::screen_scene scene;
    int first = 0;
    int stop = 0;
    if (!take_scene(screen_events_signature, {arguments, positional, keyword_names}, bound, scene,
                    first, stop)) {
        return nullptr;
    }
    const picture::screen_events events = picture::find_events(scene, first, stop);
    py_ref hit(events.hit_row == picture::no_event
                   ? Py_NewRef(Py_None)
                   : Py_BuildValue("(ii)", events.hit_row, events.hit_column));
    // Each object is made only if the one before it exists, so any failure leaves result null with
    // its exception still set.
    py_ref overflow(hit ? event_place(events.overflow_row) : nullptr);
    py_ref result(overflow ? PyStructSequence_New(events_type) : nullptr);
    if (!result) {
        return nullptr;
    }
    // PyStructSequence_SetItem takes over the reference, hence the release.
    PyStructSequence_SetItem(result.get(), 0, hit.release());
    PyStructSequence_SetItem(result.get(), 1, overflow.release());
    return result.release();
}
