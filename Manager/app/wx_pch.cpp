// Owns the precompiled header of the wx targets; nothing else.
