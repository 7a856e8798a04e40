// The shared library's own translation unit. Every module is linked in whole; the load-time
// start of the base library is run from the modules' own static initialisers.
