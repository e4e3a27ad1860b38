// Gives the precompiled test header a target of its own to be built in.
