/* The dependency of the loader tests' library: loaded and unloaded with it. */
int crash_dlopen_dependency_value(void) { return 41; }
