// Nothing of its own: the target builds the precompiled Qt headers a folder of tests shares.
