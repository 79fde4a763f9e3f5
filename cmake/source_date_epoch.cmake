# The one time that every package of a source tree carries (ar, tar and zip
# entries, the exe's TimeDateStamp), so that two builds of one tree give the
# same bytes wherever, whenever and by whomever they run.
#
#   include(cmake/source_date_epoch.cmake)
#   torvanel_source_date_epoch(<var> <source dir>)
#   cmake -DSOURCE_DIR=<source dir> -P cmake/source_date_epoch.cmake   prints it
#
# In this order, the first that gives a number:
#   1. SOURCE_DATE_EPOCH from the environment: a distribution's builder sets it.
#   2. The time of the last commit, from git, in a checkout.
#   3. packaging/source-date-epoch as `git archive` wrote it (export-subst):
#      a release tarball.
#   4. The newest modification time of the tree's files: any other copy
#      (tar keeps the times it packed).

function(torvanel_source_date_epoch out_var source_dir)
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${out_var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_program(TORVANEL_GIT git)
  if(TORVANEL_GIT AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND "${TORVANEL_GIT}" -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(${out_var} "${commit_time}" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(EXISTS "${source_dir}/packaging/source-date-epoch")
    file(STRINGS "${source_dir}/packaging/source-date-epoch" archived LIMIT_COUNT 1)
    if(archived MATCHES "^[0-9]+$")
      set(${out_var} "${archived}" PARENT_SCOPE)
      return()
    endif()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${source_dir}/*")
  set(newest 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${source_dir}" "${file}")
    if(relative MATCHES "^(build|\\.git)/")
      continue()
    endif()
    file(TIMESTAMP "${file}" time "%s" UTC)
    if(time GREATER newest)
      set(newest ${time})
    endif()
  endforeach()
  set(${out_var} ${newest} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  torvanel_source_date_epoch(epoch "${SOURCE_DIR}")
  # message() writes to stderr; the value goes to stdout.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
