// Holds the precompiled headers other targets reuse; it defines nothing.
