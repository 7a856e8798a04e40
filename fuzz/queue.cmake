# The login queue's reply reader over arbitrary bytes, with its typed member reads.
vorna_fuzz(queue_reply SOURCES queue_reply_fuzz.cpp DEPS vorna_queue)
