// Owns the project's precompiled header; nothing else.
