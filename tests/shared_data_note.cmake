# Run by ctest after the tests (see CTestCustom.cmake.in): one line when the shared data set is
# missing, so that the skipped tests in the list above have their reason next to them.
cmake_path(NORMAL_PATH SHARED_DIR)
if(NOT IS_DIRECTORY "${SHARED_DIR}/dbc")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
    "Tests that need the shared data set (DBC corpus, decoding vectors) were skipped: no dbc/ in ${SHARED_DIR} (set TAVREL2CSV_SHARED_DIR, see README.md).")
endif()
