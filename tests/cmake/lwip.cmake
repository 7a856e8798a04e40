# The user-space TCP's own suite. The archive is linked whole, as the shared library links it,
# so that its process-wide objects are the ones the library would have.
vorna_test(lwip DIR lwip DEPS $<LINK_LIBRARY:WHOLE_ARCHIVE,vorna_lwip> vorna_peer_lwip)
