/* A library linked without a build id: reports list it with no identifier. */
int crash_no_build_id_value(void) { return 7; }
