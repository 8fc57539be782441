// Compiles nothing of its own: the target that holds the test programs' shared precompiled header.
