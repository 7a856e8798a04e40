# The DNS service on literals and "localhost" beside the raw getaddrinfo call it wraps.
vorna_bench(connector_dns SOURCES connector_dns_bench.cpp DEPS vorna_connector)
