# A manual page as plain text, as Notepad and `type` show it: ASCII without
# overstrikes (bold and underline are c BS c and _ BS c; the letter stays).
#   include(render_manual.cmake)
#   torvanel_render_manual(<mandoc> <page.1> <out var>)
function(torvanel_render_manual mandoc page out_var)
  execute_process(
    COMMAND ${mandoc} -Tascii -Owidth=78 ${page}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "mandoc failed on ${page} (${rc}): ${errors}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE ".${backspace}" "" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Text with CRLF line ends.
function(torvanel_write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()
