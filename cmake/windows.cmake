# The parts of the build that only a Windows target has: the time the images
# carry, and the tests' Wine prefix. Included by the top-level CMakeLists.txt.
if(NOT WIN32)
  return()
endif()

# ld and strip write SOURCE_DATE_EPOCH, when they find it, as an image's
# TimeDateStamp instead of the time of the link: the exe in the zip is then
# the same bytes wherever and whenever it is built (packaging/CMakeLists.txt
# gives the zip's entries the same time).
# The image's width, for the version resource and manifest and for the zip.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TORVANEL_WINDOWS_BITS 64)
else()
  set(TORVANEL_WINDOWS_BITS 32)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
torvanel_source_date_epoch(TORVANEL_SOURCE_DATE_EPOCH ${PROJECT_SOURCE_DIR})
torvanel_describe_source_date_epoch(epoch_text ${TORVANEL_SOURCE_DATE_EPOCH}
                                    "${TORVANEL_SOURCE_DATE_EPOCH_ORIGIN}")
message(STATUS "${epoch_text}")
# A commit, checkout or merge configures again, so that the time follows the
# sources also in a build tree that is only built again.
find_program(TORVANEL_GIT git)
if(TORVANEL_GIT AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${TORVANEL_GIT} -C ${PROJECT_SOURCE_DIR} rev-parse
                          --path-format=absolute --git-path logs/HEAD
                  OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_log AND EXISTS ${head_log})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
  endif()
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_LINKER_LAUNCHER
      ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TORVANEL_SOURCE_DATE_EPOCH})
endforeach()

# The tests' Wine prefix is made while the rest builds: making it takes about
# ten seconds, longer than CTest waits for a test executable to list its
# tests.
find_program(TORVANEL_WINE wine)
if(BUILD_TESTING AND NOT TORVANEL_WINE)
  message(WARNING "No wine: the tests build but cannot run (apt-get install wine)")
elseif(BUILD_TESTING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine-run\\.sh")
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 wine_prefix)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/wineprefix.made
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot.exe -i
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/wineprefix.made
    COMMENT "Making the Wine prefix ${wine_prefix}")
  add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wineprefix.made)
endif()
