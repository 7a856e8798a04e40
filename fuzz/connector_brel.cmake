# The direct Brel transport's receive path fed arbitrary server bytes through the scripted
# socket of its test suite.
vorna_fuzz(connector_brel SOURCES ${CMAKE_CURRENT_LIST_DIR}/connector_brel_fuzz.cpp
           DEPS vorna_connector)
target_include_directories(fuzz_connector_brel PRIVATE ${PROJECT_SOURCE_DIR}/tests)
