# Compile definitions that give tests a path of this build. A path under the build or source root
# becomes a call that resolves the path relative to that root when the test runs
# (platform/testing/build_path.h). The command line is then the same in every clone, so the
# compiler cache serves a clone in another folder. Other paths stay string literals. A source that
# uses such a definition includes platform/testing/build_path.h.

# velto_path_definition(<out-var> <NAME> <absolute path>)
function(velto_path_definition out name path)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_binary)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
  if(in_binary)
    file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${path})
    set(${out} "${name}=platform::testing::binaryPath(\"${relative}\")" PARENT_SCOPE)
  elseif(in_source)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
    set(${out} "${name}=platform::testing::sourcePath(\"${relative}\")" PARENT_SCOPE)
  else()
    set(${out} "${name}=\"${path}\"" PARENT_SCOPE)
  endif()
endfunction()

# velto_target_path_definition(<out-var> <NAME> <target>): the target's file, in the build tree.
function(velto_target_path_definition out name target)
  set(${out}
      "${name}=platform::testing::binaryPath(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${PROJECT_BINARY_DIR}>\")"
      PARENT_SCOPE)
endfunction()

# VELTO_SOURCE_DIR for every test and test-helper source (cmake/VeltoModule.cmake).
velto_path_definition(velto_source_dir_definition VELTO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
