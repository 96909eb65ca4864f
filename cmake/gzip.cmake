# cmake -DGZIP=<gzip> -DIN=<file> -DOUT=<file.gz> -P gzip.cmake: compresses IN
# into OUT as Debian wants it, gzip -9n (the best compression, and no name or
# time stamp, so that the bytes depend on the text alone).
execute_process(COMMAND ${GZIP} -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${GZIP} -9nc ${IN} failed: ${status}")
endif()
