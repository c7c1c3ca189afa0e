# icons.cmake - records one frame of the demo with QUELT (headless, the built-in picture) and
# makes the desktop icons of SIZES (comma-separated) from it with MKICON, into DIR/<size>x<size>/apps/quelt.png;
# both run by the command RUN (an emulator), where it is given.
set(work ${DIR}/frame)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
# nothing of the caller's environment; frame 128 is the closest view of the cycle, where the
# letters read best
execute_process(COMMAND env -i QUELT_DISPLAY=none QUELT_FRAMES=128 QUELT_RECORD=frame.png ${RUN} ${QUELT}
  WORKING_DIRECTORY ${work} INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "icons: quelt could not record a frame (${rc}): ${err}")
endif()
string(REPLACE "," ";" SIZES "${SIZES}")
execute_process(COMMAND ${RUN} ${MKICON} ${work}/frame.png ${DIR} ${SIZES} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "icons: mkicon failed (${rc})")
endif()
