// A module that cannot load without dep.cpp's library: the stand-in for a
// provider that ships DLLs of its own.
extern "C" int ZulTestDependency();
extern "C" SP_EXPORT int ZulTestDependencyUser() { return ZulTestDependency(); }
