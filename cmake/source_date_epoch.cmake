# The one time that every package of a source tree carries (ar, tar and zip
# entries, the exe's TimeDateStamp), so that two builds of one tree give the
# same bytes wherever, whenever and by whomever they run.
#
#   include(cmake/source_date_epoch.cmake)
#   torvanel_source_date_epoch(<var> <source dir>)   also sets <var>_ORIGIN
#   torvanel_describe_source_date_epoch(<text var> <epoch> <origin>)
#   cmake -DSOURCE_DIR=<source dir> -P cmake/source_date_epoch.cmake
#       prints it on stdout, and on stderr which time it is
#
# In this order, the first that gives a number:
#   1. SOURCE_DATE_EPOCH from the environment: a distribution's builder sets it.
#   2. The time of the last commit, from git, in a checkout.
#   3. packaging/source-date-epoch as `git archive` wrote it (export-subst):
#      a release tarball.
#   4. The newest modification time of the tree's files: any other copy
#      (tar keeps the times it packed). Two copies of one commit may differ,
#      which is why the build says which time it took.

function(torvanel_source_date_epoch out_var source_dir)
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${out_var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${out_var}_ORIGIN "SOURCE_DATE_EPOCH from the environment" PARENT_SCOPE)
    return()
  endif()
  find_program(TORVANEL_GIT git)
  if(TORVANEL_GIT AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND "${TORVANEL_GIT}" -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(${out_var} "${commit_time}" PARENT_SCOPE)
      set(${out_var}_ORIGIN "the last commit's, from git" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(EXISTS "${source_dir}/packaging/source-date-epoch")
    file(STRINGS "${source_dir}/packaging/source-date-epoch" archived LIMIT_COUNT 1)
    if(archived MATCHES "^[0-9]+$")
      set(${out_var} "${archived}" PARENT_SCOPE)
      set(${out_var}_ORIGIN "the commit's, from packaging/source-date-epoch (a release tarball)"
          PARENT_SCOPE)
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
  set(${out_var}_ORIGIN
      "the newest file's modification time: no git history, no SOURCE_DATE_EPOCH and no filled-in packaging/source-date-epoch, so another copy of the same commit may get another time (set SOURCE_DATE_EPOCH to `git log -1 --format=%ct` of the commit)"
      PARENT_SCOPE)
endfunction()

# "Package times: 2026-12-19 01:08:28 UTC (1766106508), the last commit's, from git"
function(torvanel_describe_source_date_epoch out_var epoch origin)
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out_var} "Package times: ${date} (${epoch}), ${origin}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  endif()
  torvanel_source_date_epoch(epoch "${SOURCE_DIR}")
  torvanel_describe_source_date_epoch(text "${epoch}" "${epoch_ORIGIN}")
  # message() writes to stderr; the value goes to stdout.
  message(NOTICE "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${epoch}")
endif()
