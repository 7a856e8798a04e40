# The login queue's request builder and reply reader beside the same work done directly with
# JsonCpp.
vorna_bench(queue SOURCES queue_bench.cpp DEPS vorna_queue PkgConfig::JSONCPP)
