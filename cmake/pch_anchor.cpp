// Anchor source of the shared precompiled headers (library objects and test
// programs): it holds no code of its own.
