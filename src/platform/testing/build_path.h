#pragma once
// Paths of the source and build trees, for tests. The build names them relative to its roots, the
// same text in every clone, so the compiler cache serves a clone in another folder; these resolve
// them against the roots this build was configured with (cmake/VeltoPaths.cmake). Any thread.

namespace platform::testing {

// The absolute path of `relative` under the source root ("" is the root itself). The text lives
// as long as the process.
const char* sourcePath(const char* relative);
// The same under the build root (the folder the build was configured in).
const char* binaryPath(const char* relative);
// A folder for what a test leaves to be looked at (screenshots, written pictures): `relative` under
// "test-output" in the build tree, made when missing. Never the source tree, whatever folder the
// test binary was started in.
const char* testOutputPath(const char* relative);

}  // namespace platform::testing
