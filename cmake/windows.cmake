# The parts of the build that only a Windows target has: GoogleTest compiled
# for the target, and the zip. Included by the top-level CMakeLists.txt.
if(NOT WIN32)
  return()
endif()

# Debian ships GoogleTest as source only for foreign targets; it is built
# with the target's compiler and made what find_package(GTest) finds.
if(BUILD_TESTING)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest
      CACHE PATH "GoogleTest sources to build for the Windows target")
  if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${GOOGLETEST_SOURCE_DIR} "
                        "(Debian package googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest is not ours to hold to our warning flags.
  get_directory_property(own_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${own_compile_options}")
  foreach(library gtest gtest_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
       "# GoogleTest is built in this tree: see cmake/windows.cmake\n")

  # Discovering tests means running each test executable under Wine: do it
  # when CTest runs, not after every link.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# The tests' Wine prefix is made while the rest builds: making it takes about
# ten seconds, longer than CTest waits for a test executable to list its
# tests.
if(BUILD_TESTING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine-run\\.sh")
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 wine_prefix)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wineprefix.made
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot.exe -i
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/wineprefix.made
    COMMENT "Making the Wine prefix ${wine_prefix}")
  add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wineprefix.made)
endif()
