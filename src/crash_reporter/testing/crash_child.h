#pragma once
// What the crash child's source files share: the allocator tripwire of crash_child.cpp and the
// reliability scenarios of crash_child_reliability.cpp.
#include <atomic>
#include <string>

// Set-up side: builds the tripwire marker's path ("$VELTO_HOME/tripwire").
void crash_child_prepare_tripwire();
// Any context: from now on an allocator call (or a lock, see the reliability scenarios) writes
// the marker and ends the program with status 99. Sanitizer builds have no tripwire.
void crash_child_arm_tripwire();
// Any context: trips when armed; `what` names the entry point in the marker.
void crash_child_check_tripwire(const char* what);
// Called at the start of every interposed allocator entry point when set.
extern std::atomic<void (*)()> crash_child_allocator_hook;

// The reliability scenarios; 2 for an unknown name.
int crash_child_reliability_scenario(const std::string& name, const std::string& argument);
