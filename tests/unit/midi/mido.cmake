# MIDO_PYTHON: a Python that has mido (Debian's python3-mido), for the tests that write MIDI files;
# MAKE_MIDI_FILES: the script that writes them. When no Python has mido, the first one is named, and
# the tests that need the files fail on its import error.
if(NOT DEFINED MIDO_PYTHON)
  set(mido_python ${Python3_EXECUTABLE})
  foreach(py ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${py} -c "import mido" RESULT_VARIABLE no_mido OUTPUT_QUIET ERROR_QUIET)
    if(no_mido EQUAL 0)
      set(mido_python ${py})
      break()
    endif()
  endforeach()
  set(MIDO_PYTHON ${mido_python})
endif()
set(MAKE_MIDI_FILES ${CMAKE_CURRENT_LIST_DIR}/make_midi_files.py)
