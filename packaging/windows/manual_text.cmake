# MANUAL.txt of the Windows zip: the manual pages one after the other, as
# Windows users read them (render_manual.cmake), as plain text with CRLF line
# ends:
#   cmake -DMANDOC=PATH "-DINPUTS=Torvanel.1;torvanel-ctl.1" -DOUTPUT=MANUAL.txt -P manual_text.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake)
set(manual "")
foreach(page IN LISTS INPUTS)
  torvanel_render_manual(${MANDOC} ${page} text)
  if(NOT manual STREQUAL "")
    string(APPEND manual "\n\n")
  endif()
  string(APPEND manual "${text}")
endforeach()
torvanel_write_crlf(${OUTPUT} "${manual}")
