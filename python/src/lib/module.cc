#include <Python.h>

static PyModuleDef_Slot module_slots[] = {{0, nullptr}};
static PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_tarvex", "", 0, nullptr, module_slots};

PyMODINIT_FUNC PyInit__tarvex(void) { return PyModuleDef_Init(&module_def); }
