# cpack's package script for the Windows zip (CPACK_GENERATOR External): the
# files that cpack installed are packed at the top of Torvanel-VERSION-winNN.zip,
# without a folder around them, since Explorer's Extract All unpacks into a
# folder named after the zip already. The same bytes from every build of one
# source tree. Entries in a fixed order,
# every mode set here (not left to the builder's umask), every time the
# sources' SOURCE_DATE_EPOCH written as UTC (a zip's DOS time is local time
# to whoever packs it), and no owner or extra time fields (zip -X).
cmake_minimum_required(VERSION 3.25)
find_program(ZIP_PROGRAM zip)
if(NOT ZIP_PROGRAM)
  message(FATAL_ERROR "The Windows zip is packed with Info-ZIP's zip, which was not found (apt-get install zip).")
endif()
set(epoch ${CPACK_TORVANEL_SOURCE_DATE_EPOCH})
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No SOURCE_DATE_EPOCH for the zip (configure the build again).")
endif()

set(top ${CPACK_PACKAGE_FILE_NAME})
set(pack_dir ${CPACK_TOPLEVEL_DIRECTORY}/zip)
file(REMOVE_RECURSE ${pack_dir})
file(MAKE_DIRECTORY ${pack_dir})
file(COPY ${CPACK_TEMPORARY_DIRECTORY}/ DESTINATION ${pack_dir})
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${pack_dir} ${pack_dir}/*)
list(SORT entries)
foreach(entry IN LISTS entries)
  if(entry MATCHES "\\.(exe|bat|cmd)$")
    file(CHMOD ${pack_dir}/${entry} FILE_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${pack_dir}/${entry} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
execute_process(COMMAND touch -h -d @${epoch} ${entries}
                WORKING_DIRECTORY ${pack_dir} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "touch failed (${rc})")
endif()

set(packed ${CPACK_TOPLEVEL_DIRECTORY}/${top}.zip)
file(REMOVE ${packed})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 LC_ALL=C
                        ${ZIP_PROGRAM} -X -D -9 -q ${packed} ${entries}
                WORKING_DIRECTORY ${pack_dir} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed (${rc})")
endif()
# Not handed back to cpack, which would put it beside its NAME.json (as
# builds before this one did: that one goes).
set(zip_file ${CPACK_PACKAGE_DIRECTORY}/${top}.zip)
file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${top}.json)
file(RENAME ${packed} ${zip_file})
message(STATUS "The zip: ${zip_file}")
