// The shared library's entry: nothing to do when it is loaded or unloaded; every export
// keeps its own static state, made by the export's init call.
