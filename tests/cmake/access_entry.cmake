# The access entry, the common connector and the studio facade, against the loopback plain,
# slim and direct Brel servers.
vorna_test(access_entry DIR access/entry DEPS vorna_access vorna_peer_plain vorna_peer_slim vorna_peer_brel)
