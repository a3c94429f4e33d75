// A library that another test module needs, for the tests of where the
// loader looks for a provider's own DLLs.
extern "C" SP_EXPORT int ZulTestDependency() { return 42; }
