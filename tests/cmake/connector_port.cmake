# The connector's observer proxy in automatic update, in a program of its own: no manual update
# and no dispatch port until the test initialises the SDK.
vorna_test(connector_port DIR connector/port DEPS vorna_connector)
