# The plain protocol client fed with arbitrary server bytes (handshake and running session)
# through the in-process connection of its test suite.
vorna_fuzz(marl_plain SOURCES marl_plain_fuzz.cpp
           ${PROJECT_SOURCE_DIR}/tests/marl/plain/PlainTestSupport.cpp DEPS vorna_marl)
target_include_directories(fuzz_marl_plain PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The plain client's resume: the server's relay reply and what follows it, after a session made
# by hand.
vorna_fuzz(marl_plain_resume SOURCES marl_plain_resume_fuzz.cpp
           ${PROJECT_SOURCE_DIR}/tests/marl/plain/PlainTestSupport.cpp DEPS vorna_marl)
target_include_directories(fuzz_marl_plain_resume PRIVATE ${PROJECT_SOURCE_DIR}/tests)
