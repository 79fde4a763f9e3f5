# A manual page as plain text, as Notepad and `type` show it: ASCII without
# overstrikes (bold and underline are c BS c and _ BS c; the letter stays).
# The page is read with the register windows set, which leaves out what only
# Linux has. The page goes through a copy of it next to OUTPUT.
#   include(render_manual.cmake)
#   torvanel_render_manual(<mandoc> <page.1> <out var>)
function(torvanel_render_manual mandoc page out_var)
  get_filename_component(name ${page} NAME)
  set(copy ${OUTPUT}.${name})
  file(READ ${page} source)
  file(WRITE ${copy} ".nr windows 1\n${source}")
  execute_process(
    COMMAND ${mandoc} -Tascii -Owidth=78 ${copy}
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "mandoc failed on ${page} (${rc}): ${errors}")
  endif()
  file(REMOVE ${copy})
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

# Text as a list of its lines, each kept as written: a CMake list would join
# a line that ends in a backslash to the next, and split none inside
# brackets, so those characters (and ;) travel as control characters until
# torvanel_line_text gives a line back.
function(torvanel_text_lines text out_var)
  string(ASCII 1 backslash)
  string(ASCII 2 semicolon)
  string(ASCII 3 open)
  string(ASCII 4 close)
  string(REPLACE "\\" "${backslash}" text "${text}")
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

function(torvanel_line_text line out_var)
  string(ASCII 1 backslash)
  string(ASCII 2 semicolon)
  string(ASCII 3 open)
  string(ASCII 4 close)
  string(REPLACE "${backslash}" "\\" line "${line}")
  string(REPLACE "${semicolon}" ";" line "${line}")
  string(REPLACE "${open}" "[" line "${line}")
  string(REPLACE "${close}" "]" line "${line}")
  set(${out_var} "${line}" PARENT_SCOPE)
endfunction()
