# raw_command hands a line with every byte that a shell, wine or cmd.exe would
# rework (quotes, ^, %, a double-byte character) over as it stands.
set(line "x --print ^\"a b\" 'c d' `e f` %PATH% ^^ a^ \"\\\"\" \\\\ \u30bd\\*.txt \"a^\"b\"")
set(line_file ${WORK}/raw_command_line.txt)
file(WRITE ${line_file} "${line}\n")
execute_process(COMMAND ${EMULATOR} ${RAW} ${RAW} ${line_file}
  OUTPUT_VARIABLE out RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL line)
  message(FATAL_ERROR "raw_command exited ${status}, the child saw:\n[${out}]\nnot\n[${line}]")
endif()
