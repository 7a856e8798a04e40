# The connector's records (result, routes, connected server, initialisation) decoded from hostile
# bytes, with their re-encoding and copy rules.
vorna_fuzz(connector_records SOURCES connector_records_fuzz.cpp DEPS vorna_connector)
