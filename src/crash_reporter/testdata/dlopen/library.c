/* A library the loader tests open and close; it needs the dependency below. */
int crash_dlopen_dependency_value(void);
int crash_dlopen_library_value(void) { return crash_dlopen_dependency_value() + 1; }
